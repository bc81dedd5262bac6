#!/usr/bin/env bash
# Benchmark of dorsik beside `objdump -p` (which also decodes the import table) on the same
# files: the builder-made image of 65,535 section headers and 2^20 by-name thunks, then the
# largest PE files that Wine ships. Prints, per file, the best of RUNS wall times of each (process
# start included), their ratio, and dorsik's peak resident memory beside the 16 MiB limit.
# Beside them, `read_whole_file`: a program that only reads the whole file into one buffer and
# stops, what any whole-file reader costs at least; "read/obj" is its ratio (dorsik reads only
# the headers and import tables by position, so it can cost less).
# Goals: the hostile image under 1 s; at most 0.5 x objdump -p on Wine's files; peak memory at
# most 16 MiB on every file. Uses an optimised native build (Release, linked
# statically as the Windows programs we ship are) of its own unless DORSIK names a binary.
#   scripts/bench_dorsik.sh [DORSIK] [FILES] [RUNS]     (FILES: how many of Wine's largest, 8;
#                                                       RUNS: 5)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${2:-8}
runs=${3:-5}
build=${BENCH_BUILD:-$root/build/importscan-release}
winedir=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[ -d "$winedir" ] || { echo "no Wine PE folder at $winedir"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }

echo "== building dorsik and the case writer: native, CMAKE_BUILD_TYPE=Release, in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=-static \
    >/dev/null
cmake --build "$build" --target dorsik dorsik_cases read_whole_file >/dev/null
reader=$build/bench/read_whole_file
dorsik=${1:-$build/bin/dorsik}
[ -x "$dorsik" ] || { echo "no dorsik at $dorsik"; exit 1; }

work=$(mktemp -d /tmp/bench_dorsik.XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$build/tests/importscan/dorsik_cases" .)
hostile=$work/many_sections_thunks.exe

# best_ms COMMAND...: the shortest wall time of $runs runs, in milliseconds. With `perf`
# installed, also the shortest CPU time (user + system, "task-clock"), which a loaded machine
# disturbs far less: "WALL CPU"; else "WALL -".
have_perf=no
perf stat -x, -e task-clock true >/dev/null 2>&1 && have_perf=yes
best_ms() {
    local best= start end t cpu=- c
    for ((i = 0; i < runs; i++)); do
        # Bash's own clock: starting `date` would add a process start to every figure.
        start=${EPOCHREALTIME/./}
        "$@" >/dev/null 2>&1 || true
        end=${EPOCHREALTIME/./}
        t=$(((end - start) * 1000))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
        if [ "$have_perf" = yes ]; then
            c=$(perf stat -x, -e task-clock "$@" 2>&1 >/dev/null | tail -n 1 | cut -d, -f1)
            if [ "$cpu" = - ] || awk -v a="$c" -v b="$cpu" 'BEGIN { exit !(a < b) }'; then cpu=$c; fi
        fi
    done
    awk -v t="$best" -v c="$cpu" 'BEGIN { printf "%.3f %s", t / 1e6, c }'
}

echo "dorsik: $dorsik (best of $runs runs per file; machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "wall: best wall time in ms, process start included; cpu: best CPU time in ms (needs perf)"
printf '%-26s %8s %7s %7s %7s %7s %6s %6s %7s %8s %8s %8s %4s\n' file "size MB" "dorsik" "cpu" \
    "objdump" "cpu" ratio "cpu" "read" "read/obj" "peak MB" "limit MB" mem
measure() {  # measure PATH
    local path=$1 size d o r peak_kb
    size=$(stat -c %s "$path")
    d=$(best_ms "$dorsik" "$path")
    o=$(best_ms objdump -p "$path")
    r=$(best_ms "$reader" "$path")
    peak_kb=$(/usr/bin/time -f %M "$dorsik" "$path" 2>&1 >/dev/null | tail -n 1)
    awk -v f="$(basename "$path")" -v s="$size" -v d="$d" -v o="$o" -v r="$r" -v p="$peak_kb" 'BEGIN {
        split(d, dd, " "); split(o, oo, " "); split(r, rr, " ")
        limit = 16
        cpuRatio = (dd[2] == "-" || oo[2] == "-") ? "-" : sprintf("%.2f", dd[2] / oo[2])
        printf "%-26s %8.2f %7.1f %7s %7.1f %7s %6.2f %6s %7.1f %8.2f %8.1f %8.1f %4s\n", f,
               s / 1048576, dd[1], dd[2], oo[1], oo[2], dd[1] / oo[1], cpuRatio, rr[1],
               rr[1] / oo[1], p / 1024, limit, (p / 1024 <= limit ? "ok" : "OVER") }'
    echo "$d $o $r" >>"$work/times"
}
measure "$hostile"
hostile_ms=$(cut -d' ' -f1,2 "$work/times")
: >"$work/times"
while read -r _ path; do
    measure "$path"
done < <(find "$winedir" -maxdepth 1 -type f -printf '%s %p\n' | sort -rn | head -n "$count")
awk -v h="$hostile_ms" '{ d += $1; o += $3; r += $5; if ($1 / $3 > worst) worst = $1 / $3
    if ($5 / $3 > worstr) worstr = $5 / $3
    if ($2 != "-" && $4 != "-") { dc += $2; oc += $4; if ($2 / $4 > worstc) worstc = $2 / $4 } } END {
    split(h, hh, " ")
    printf "65,535 sections x 2^20 thunks: dorsik %.1f ms wall, %s ms CPU (goal: under 1000 ms)\n", hh[1], hh[2]
    printf "Wine files, wall: dorsik %.1f ms, objdump -p %.1f ms in all; ratio %.2f, worst file %.2f (goal: at most 0.5)\n",
           d, o, d / o, worst
    if (oc > 0) printf "Wine files, CPU: dorsik %.1f ms, objdump -p %.1f ms in all; ratio %.2f, worst file %.2f\n",
           dc, oc, dc / oc, worstc
    printf "Wine files, wall: the whole-file read alone %.1f ms in all; ratio to objdump -p %.2f, worst file %.2f\n",
           r, r / o, worstr }' "$work/times"
