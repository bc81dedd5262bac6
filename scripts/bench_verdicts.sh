#!/usr/bin/env bash
# The verdicts on two corpora, with Python and without, every signature taken as UNSIGNED:
#   normal  every PE file of Wine's x86_64-windows and i386-windows folders, the mingw-w64
#           runtime DLLs and any other Windows PE file that Debian packages installed here
#   attack  harmless stand-ins built from samples/ (injector, downloader, cleaner, a program
#           that looks the injection functions up by name), 64- and 32-bit, each as built and
#           rewritten by packer_fixture into four packed layouts
# For each file the native analyzers run as the scan would run their Windows builds: travesk2,
# travesk3, dorsik, "python Travesk1.py" (mode "python") or a failing Travesk1 command (mode
# "no-python": the finding is UNKNOWN), then analyzer with the five findings. Prints the count
# and share of each verdict per corpus and mode, the files that miss the goals, whether the
# Windows builds (under Wine, when built) answer byte for byte as the native ones, and the
# packer check's speed.
#   scripts/bench_verdicts.sh [native build folder, default build/verdicts-release]
# Goals: normal >= 98% CLEAN and <= 1% SUSPICIOUS, attack >= 90% SUSPICIOUS and none CLEAN, in
# each mode; the packer check >= 200 MB/s.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-$root/build/verdicts-release}
work=$(mktemp -d /tmp/kelv-bench-verdicts.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "== configuring a Release native build in $build"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
echo "== building travesk1 analyzer travesk2 travesk3 dorsik packer_fixture"
cmake --build "$build" --target travesk1 analyzer travesk2 travesk3 dorsik packer_fixture >/dev/null
bin=$build/bin
fixture=$(find "$build" -type f -name packer_fixture -perm -u+x | head -n 1)
[ -n "$fixture" ] || { echo "no packer_fixture built (is zlib1g-dev installed?)" >&2; exit 1; }

echo "== attack stand-ins from samples/"
mkdir -p "$work/attack"
for name in injector downloader cleaner resolver; do
    for arch in x86_64 i686; do
        out=$work/attack/$name-$arch
        "$arch-w64-mingw32-gcc-posix" -O2 -s -o "$out.exe" "samples/$name.c" -lurlmon -ladvapi32
        "$fixture" "$out.exe" "$work/attack" "$name-$arch"
    done
done

echo "== normal programs"
python3 - "$work/normal.txt" <<'EOF'
import glob, os, sys
suffixes = (".exe", ".dll", ".sys", ".drv", ".ocx", ".cpl", ".acm", ".ax", ".ds", ".efi",
            ".scr", ".tlb", ".mui", ".com", ".exe16", ".dll16", ".drv16", ".mod16", ".vxd")
candidates = set(glob.glob("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*"))
candidates |= set(glob.glob("/usr/lib/x86_64-linux-gnu/wine/i386-windows/*"))
candidates |= set(glob.glob("/usr/lib/i386-linux-gnu/wine/i386-windows/*"))
candidates |= set(glob.glob("/usr/lib/gcc/*-w64-mingw32/*/*.dll"))
candidates |= set(glob.glob("/usr/*-w64-mingw32/lib/*.dll"))
# Every other file that an installed Debian package put on the machine.
for listing in glob.glob("/var/lib/dpkg/info/*.list"):
    with open(listing, encoding="utf-8", errors="replace") as f:
        candidates |= {l.strip() for l in f if l.strip().lower().endswith(suffixes)}
found = []
for path in sorted(candidates):
    try:
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            head = f.read(4096)
        if head[:2] != b"MZ" or len(head) < 64:
            continue
        nt = int.from_bytes(head[0x3C:0x40], "little")
        with open(path, "rb") as f:
            f.seek(nt)
            if f.read(4) == b"PE\0\0":
                found.append(path)
    except OSError:
        pass
with open(sys.argv[1], "w") as f:
    f.write("".join(p + "\n" for p in found))
EOF
find "$work/attack" -name '*.exe' | sort >"$work/attack.txt"
echo "   normal: $(wc -l <"$work/normal.txt") files; attack: $(wc -l <"$work/attack.txt") files"

echo "== running the analyzers (native builds)"
python3 - "$bin" "$work" <<'EOF'
import os, subprocess, sys
from collections import Counter
bin_dir, work = sys.argv[1], sys.argv[2]
WS = b" \t\r\n"

def run(args):
    try:
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=300)
    except (OSError, subprocess.SubprocessError):
        return b"ERROR"
    return done.stdout if done.returncode == 0 else b"ERROR"

# The scan's readers: the first result line or verdict line; the first keyed line.
def extract_result(text):
    for line in text.split(b"\n"):
        line = line.strip(WS)
        if line in (b"CLEAN", b"SUSPICIOUS", b"UNKNOWN"):
            return line.decode()
        if line.startswith(b"Result:"):
            return line[7:].strip(WS).decode("latin-1")
    return "UNKNOWN"

def extract_key(text, key):
    for line in text.split(b"\n"):
        line = line.strip(WS)
        if line.startswith(key):
            return line[len(key):].strip(WS).decode("latin-1")
    return "UNKNOWN"

def verdict(text):
    if b"Kelvarotha:\nSUSPICIOUS" in text:
        return "SUSPICIOUS"
    if b"Kelvarotha:\nCLEAN" in text:
        return "CLEAN"
    return "UNKNOWN"

tool = lambda name: os.path.join(bin_dir, name)
modes = ("python", "no-python")
tables, misses = {}, []
for corpus in ("normal", "attack"):
    with open(os.path.join(work, corpus + ".txt")) as f:
        files = [l.rstrip("\n") for l in f if l.strip()]
    for mode in modes:
        tables[(corpus, mode)] = Counter()
    for path in files:
        t2 = extract_result(run([tool("travesk2"), path]))
        t3 = extract_result(run([tool("travesk3"), path]))
        dorsik = extract_key(run([tool("dorsik"), path]), b"DORSIK_RESULT=")
        for mode in modes:
            if mode == "python":
                t1 = extract_result(run([sys.executable, tool("Travesk1.py"), path]))
            else:
                t1 = extract_result(b"ERROR")
            out = run([tool("analyzer"), path, t1, t2, t3, "UNSIGNED", dorsik])
            v = verdict(out)
            tables[(corpus, mode)][v] += 1
            bad = (corpus == "normal" and v != "CLEAN") or (corpus == "attack" and v != "SUSPICIOUS")
            if bad:
                misses.append((corpus, mode, v, path, "T1=%s T2=%s T3=%s Dorsik=%s" % (t1, t2, t3, dorsik)))

ok = True
for corpus in ("normal", "attack"):
    print()
    print("%-7s %-10s %8s %8s %8s %8s" % (corpus, "mode", "CLEAN", "SUSP", "UNKNOWN", "files"))
    for mode in modes:
        c = tables[(corpus, mode)]
        total = sum(c.values()) or 1
        share = lambda v: "%d/%.1f%%" % (c[v], 100.0 * c[v] / total)
        print("%-7s %-10s %8s %8s %8s %8d" % ("", mode, share("CLEAN"), share("SUSPICIOUS"),
                                            share("UNKNOWN"), sum(c.values())))
        if corpus == "normal":
            met = c["CLEAN"] >= 0.98 * total and c["SUSPICIOUS"] <= 0.01 * total
            goal = ">= 98% CLEAN, <= 1% SUSPICIOUS"
        else:
            met = c["SUSPICIOUS"] >= 0.90 * total and c["CLEAN"] == 0
            goal = ">= 90% SUSPICIOUS, none CLEAN"
        ok = ok and met
        print("%-7s %-10s goal %s: %s" % ("", "", goal, "met" if met else "NOT MET"))
print()
print("misses (%d):" % len(misses))
for corpus, mode, v, path, findings in misses:
    print("  %-6s %-9s %-10s %s  [%s]" % (corpus, mode, v, path, findings))
with open(os.path.join(work, "goals"), "w") as f:
    f.write("met\n" if ok else "not met\n")
EOF

# The Windows builds answer as the native ones: travesk1.exe's report and analyzer.exe's
# (without its File: line, which shows the path as each side spells it) on every attack file
# and every 20th normal file, under Wine.
winbin=$root/build/windows/bin
if [ -f "$winbin/travesk1.exe" ] && [ -f "$winbin/analyzer.exe" ] && command -v wine >/dev/null; then
    echo
    echo "== native against Windows builds under Wine"
    source scripts/wine-env.sh
    kelv_wine_prefix "$root/build/windows/wineprefix" >/dev/null 2>&1 || true
    wineserver -p 2>/dev/null || true
    same=0 differ=0
    while IFS= read -r f; do
        w=$(winepath -w "$f" 2>/dev/null)
        a=$("$bin/travesk1" "$f")
        b=$(wine "$winbin/travesk1.exe" "$w" 2>/dev/null)
        c=$("$bin/analyzer" "$f" UNKNOWN UNKNOWN CLEAN UNSIGNED NOT_DETECTED | grep -v '^File: ')
        d=$(wine "$winbin/analyzer.exe" "$w" UNKNOWN UNKNOWN CLEAN UNSIGNED NOT_DETECTED 2>/dev/null |
            grep -v '^File: ')
        if [ "$a" = "$b" ] && [ "$c" = "$d" ]; then
            same=$((same + 1))
        else
            differ=$((differ + 1))
            echo "   differs: $f"
        fi
    done < <(cat "$work/attack.txt"; awk 'NR % 20 == 1' "$work/normal.txt")
    echo "   identical: $same files, different: $differ"
else
    echo
    echo "== no Windows build of travesk1.exe/analyzer.exe (or no wine): native/Windows comparison skipped"
fi

echo
echo "== packer check speed (native travesk1, process start included)"
target=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/shell32.dll
[ -f "$target" ] || target=$(xargs -d '\n' ls -S <"$work/normal.txt" | head -n 1)
size=$(stat -c %s "$target")
runs=20
# timed COMMAND...: "wall user+system" seconds for $runs runs of COMMAND. On a machine shared
# with other work the wall time includes waiting for a core; the CPU time does not.
timed() {
    local TIMEFORMAT='%R %U %S'
    { time (for _ in $(seq $runs); do "$@" >/dev/null; done) ; } 2>&1 | awk '{ print $1, $2 + $3 }'
}
# The interpreter itself, not a wrapper script that may stand in for it on PATH.
python=$(python3 -c 'import sys; print(sys.executable)')
read -r wall cpu < <(timed "$bin/travesk1" "$target")
read -r pwall pcpu < <(timed "$python" -c pass)
read -r swall scpu < <(timed "$python" "$bin/Travesk1.py" "$target")
python3 - "$target" "$size" "$runs" "$wall" "$cpu" "$pwall" "$pcpu" "$swall" "$scpu" <<'EOF2'
import sys
target, size, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
wall, cpu, pwall, pcpu, swall, scpu = map(float, sys.argv[4:])
print("   %s: %.1f MB, %d runs" % (target, size / 1e6, runs))
print("   travesk1:            %6.1f ms per run wall, %6.1f ms CPU: %5.0f MB/s wall, %5.0f MB/s CPU"
      " (goal: >= 200 MB/s)" % (1000 * wall / runs, 1000 * cpu / runs, size * runs / wall / 1e6,
                                size * runs / max(cpu, 1e-9) / 1e6))
print("   python3 -c pass:     %6.1f ms per run wall, %6.1f ms CPU" % (1000 * pwall / runs,
                                                                    1000 * pcpu / runs))
print("   python3 Travesk1.py: %6.1f ms per run wall, %6.1f ms CPU" % (1000 * swall / runs,
                                                                    1000 * scpu / runs))
EOF2
echo
echo "goals: $(cat "$work/goals")"
