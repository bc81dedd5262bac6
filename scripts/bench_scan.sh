#!/usr/bin/env bash
# Benchmark of the scan under Wine (figures, not a test):
#  1. a prefix with COUNT (default 200) programs below "C:\Program Files": the whole scan's
#     programs per second, and the orchestrator's own time per program beyond the tools' run
#     time. For that the same tool command lines (full tool paths, output into one scratch file)
#     run from a batch file twice: all in one cmd.exe (the tools alone), and each in a cmd.exe of
#     its own as the scan starts them (the tools plus one interpreter start per command);
#  2. discovery alone (findApplicationsBelow) on a tree of 50,000 files of which 2,000 are
#     ".exe", beside two peers on the same tree: `wine cmd /c dir /s /b C:\bench_tree\*.exe`
#     (a Windows-native walk with the same Wine start-up cost) and `find` on Linux, as ratios,
#     and the find functions alone with none of the walk's rules (listing_floor.exe).
# Wine runs every program elevated and shows every file as the user's, so an elevated scan does
# not start python; part 1 therefore starts the scan as a standard user (Wine's limited token,
# through the test stand-in as_standard_user.exe of this tree's build/windows or of KELV_BUILD),
# as a scan of an ordinary user runs. ONLY=discovery runs part 2 alone, ONLY=scan part 1 alone;
# DIRECT=0 times the whole scan only (no batch runs, no part 2), to compare two builds run after
# run. RUNS (3) sets how many runs each discovery figure is the best of. Uses build/windows
# (built first when missing) or KELV_BUILD=<folder>; works in build/bench. Timer and peak
# memory: scripts/lib/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${COUNT:-200}
source scripts/lib/bench.sh

build=${KELV_BUILD:-build/windows}
if [ ! -f "$build/bin/kelvarotha.exe" ] && [ -z "${KELV_BUILD:-}" ]; then
    bash scripts/setup.sh windows
fi
build=$(cd "$build" && pwd)
bin=$build/bin
walker=$build/tests/orchestrator/discovery_walk.exe
floor=$build/bench/listing_floor.exe
bench=$root/build/bench
mkdir -p "$bench"

source tests/orchestrator/scan_prefix.sh
kelv_scan_prefix "$bench/prefix"
kelv_at_exit 'wineserver -k 2>/dev/null'
c=$KELV_DRIVE_C

# seconds: the last kelv_time's wall time in seconds.
seconds() { awk -v t="$kelv_wall_us" 'BEGIN { printf "%.2f", t / 1e6 }'; }

# The scanned programs: copies of a small real program.
sample=$bench/plain.exe
if [ -f samples/plain.c ]; then
    x86_64-w64-mingw32-gcc-posix -O2 -s -o "$sample" samples/plain.c
else
    cp "$bin/kelvarotha.exe" "$sample"
fi
rm -rf "$c/Program Files/Bench"
for i in $(seq 1 "$count"); do
    dir="$c/Program Files/Bench/group$((i % 10))"
    mkdir -p "$dir"
    cp "$sample" "$dir/app_$i.exe"
done

work=$c/KelvBench
rm -rf "$work" && mkdir -p "$work"
cp "$bin/kelvarotha.exe" "$work/"
tools=()
for tool in dorsik.exe travesk2.exe travesk3.exe analyzer.exe card.exe Travesk1.py; do
    [ -f "$bin/$tool" ] && cp "$bin/$tool" "$work/" && tools+=("$tool")
done
if [ -f "$build/python_bridge/python.exe" ] && command -v python3 >/dev/null; then
    cp "$build/python_bridge/python.exe" "$work/" && tools+=("python.exe(bridge)")
fi
echo "tools: ${tools[*]:-none}"
# The scan as a standard user: the stand-in of this tree's build first (an older build may lack
# as_standard_user), then that of KELV_BUILD; without one the scan runs elevated.
as_user=()
for stand_in in "$root/build/windows/bin/stand_in_tool.exe" "$bin/stand_in_tool.exe"; do
    if [ -f "$stand_in" ]; then
        cp "$stand_in" "$work/as_standard_user.exe"
        as_user=('C:\KelvBench\as_standard_user.exe')
        break
    fi
done
if [ ${#as_user[@]} -gt 0 ]; then
    echo "the scan starts as a standard user"
else
    echo "the scan starts elevated (no stand-in found): python does not run"
fi
# The scan looks for python along PATH only (Wine puts WINEPATH in front of PATH).
export WINEPATH='C:\KelvBench'

if [ "${ONLY:-}" != discovery ]; then
# 1. The whole scan.
scan_once() { (cd "$work" && wine "${as_user[@]}" kelvarotha.exe); }
kelv_time scan_once >"$bench/scan.out"
scan=$(seconds)
found=$(sed -n 's/^Applications found: //p' "$bench/scan.out")

# The same command lines, from a batch file, output into one scratch file: PREFIX "" runs them
# all in one cmd.exe, PREFIX "cmd /d /v:off /s /c " starts a cmd.exe for each.
direct_batch() {  # PREFIX FILE
    awk -v q='"' -v pre="$1" -v dir='C:\\KelvBench\\' '
        # With a cmd.exe of its own, the line goes inside one more pair of quotes, as the scan
        # writes it.
        function line(text) { if (pre != "") text = q text q
            printf "%s%s > %sbench_out.tmp%s 2>&1\r\n", pre, text, q, q }
        function tool(name) { return q dir name q }
        BEGIN { printf "@echo off\r\n" }
        /^Path: / { path = substr($0, 7) }
        /^Travesk1=/ { t1 = substr($0, 10); line("python -I " tool("Travesk1.py") " " q path q) }
        /^Travesk2=/ { t2 = substr($0, 10); line(tool("travesk2.exe") " " q path q) }
        /^Travesk3=/ { t3 = substr($0, 10); line(tool("travesk3.exe") " " q path q) }
        /^Signature=/ { s = substr($0, 11); line(tool("card.exe") " " q path q) }
        /^Dorsik=/ { d = substr($0, 8); line(tool("dorsik.exe") " " q path q)
            line(tool("analyzer.exe") " " q path q " " q t1 q " " q t2 q " " q t3 q " " q s q " " q d q) }
    ' "$bench/scan.out" >"$work/$2"
    kelv_time bash -c 'cd "$1" && wine cmd /c "$2"' - "$work" "$2" >/dev/null 2>&1
    rm -f "$work/bench_out.tmp"
    seconds
}
lines=$(($(grep -c '^Dorsik=' "$bench/scan.out") * 6))
echo "scan: $found programs in ${scan} s: $(awk -v n="$found" -v t="$scan" 'BEGIN { printf "%.2f", n / t }') programs/s"
# DIRECT=0 leaves out the two batch runs (they time the tools and cmd.exe, not the scan's build):
# for comparing two builds' scans run after run.
if [ "${DIRECT:-1}" = 0 ]; then
    echo "load average after the scan: $(cut -d ' ' -f 1-3 /proc/loadavg)"
    exit 0
fi
one=$(direct_batch "" direct_one.cmd)
each=$(direct_batch "cmd /d /v:off /s /c " direct_each.cmd)
per() { awk -v a="$1" -v b="$2" -v n="$found" 'BEGIN { printf "%.0f", (a - b) * 1000 / n }'; }

echo "the same $lines command lines, all in one cmd.exe: ${one} s; each in its own cmd.exe: ${each} s"
echo "per program beyond the tools' run time: $(per "$scan" "$one") ms, of which starting cmd.exe" \
    "for each command: $(per "$each" "$one") ms, the orchestrator's own work: $(per "$scan" "$each") ms"
# On a shared machine the figures move with its load: they are read beside it.
echo "load average after the scan: $(cut -d ' ' -f 1-3 /proc/loadavg)"

fi
[ "${ONLY:-}" = scan ] && exit 0

# 2. Discovery on 50,000 files (2,000 programs): 10 x 10 folders of 480 other files and 20
#    programs each, outside the scan roots.
tree=$c/bench_tree
kelv_bench_tree "$tree"
files=$(find "$tree" -type f ! -name .complete | wc -l)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
wall() {  # COMMAND...: wall-clock seconds of a command, its output dropped
    kelv_time "$@" >/dev/null 2>&1
    seconds
}
if [ ! -f "$walker" ]; then
    echo "discovery: $walker not built (tests off)"
    exit 0
fi
cp "$walker" "$work/"
[ -f "$floor" ] && cp "$floor" "$work/"
# Warm both the file cache and Wine before any figure is taken.
(cd "$work" && wine discovery_walk.exe 'C:\bench_tree' >/dev/null)
(cd "$work" && wine cmd /c dir /s /b 'C:\bench_tree\*.exe' >/dev/null)
find "$tree" -type f -iname '*.exe' >/dev/null
# Each figure is the best of RUNS runs (3): single wall times on a shared machine vary a lot.
runs=${RUNS:-3}
best() { awk 'NR == 1 || $1 < m { m = $1 } END { print m }'; }
inner() {  # EXE: the seconds the program reports for its own walk (last field), best of $runs
    for ((i = 0; i < runs; i++)); do
        (cd "$work" && wine "$1" 'C:\bench_tree' | tr -d '\r' | awk '{ print $2 }')
    done | best
}
outer() {  # COMMAND...: whole wall-clock seconds, best of $runs
    for ((i = 0; i < runs; i++)); do wall "$@"; echo; done | best
}
walk_wall=$(outer bash -c "cd '$work' && wine discovery_walk.exe 'C:\\bench_tree'")
read -r programs _ < <(cd "$work" && wine discovery_walk.exe 'C:\bench_tree' | tr -d '\r')
took=$(inner discovery_walk.exe)
dir_programs=$(cd "$work" && wine cmd /c dir /s /b 'C:\bench_tree\*.exe' | tr -d '\r' | grep -c .)
dir_wall=$(outer bash -c "cd '$work' && wine cmd /c dir /s /b 'C:\\bench_tree\\*.exe'")
find_wall=$(outer find "$tree" -type f -iname '*.exe')
floor_took=-
if [ -f "$work/listing_floor.exe" ]; then
    (cd "$work" && wine listing_floor.exe 'C:\bench_tree' >/dev/null)
    floor_took=$(inner listing_floor.exe)
fi
echo "discovery of $files files ($programs programs; dir finds $dir_programs), warm, best of $runs runs:"
echo "  findApplicationsBelow inside the process: ${took} s; the whole wine discovery_walk.exe run: ${walk_wall} s"
echo "  wine cmd /c dir /s /b C:\\bench_tree\\*.exe: ${dir_wall} s; find -iname '*.exe' (Linux): ${find_wall} s"
echo "  ratio to dir /s /b: $(ratio "$took" "$dir_wall")x (walk alone), $(ratio "$walk_wall" "$dir_wall")x (whole runs)"
echo "  ratio to find: $(ratio "$took" "$find_wall")x (walk alone), $(ratio "$walk_wall" "$find_wall")x (whole run)"
if [ "$floor_took" != - ]; then
    # The find functions alone, no rules: what Wine's own listing costs (it reads each entry's
    # status and attributes), the least any walk through them can take.
    echo "  the find functions alone over the same tree (listing_floor.exe): ${floor_took} s;" \
        "ratio to dir /s /b: $(ratio "$floor_took" "$dir_wall")x; the walk costs" \
        "$(ratio "$took" "$floor_took")x that"
fi
# Memory: the walk holds the records and one open listing per level, not the files it passes.
rss=$(cd "$work" && kelv_peak wine discovery_walk.exe 'C:\bench_tree' >/dev/null 2>&1 && echo "$kelv_peak_kib")
echo "  peak resident memory of the whole discovery_walk.exe run (Wine included): ${rss} KiB"
