#!/usr/bin/env bash
# Benchmark of every native tool on hostile inputs: import tables that make a walker jump
# between far names, share one long name or reach the bound of 2^22 entries; images of 64 MiB in
# several shapes; sparse files of 4 GiB and 48 GiB (4 KiB on disk) whose one section claims the
# whole file. Prints one line per file and tool: wall time, CPU time (user + system) and peak
# resident memory, from GNU time, and the tool's answer. Goal: every tool under 1 s on every file.
# Wall time counts waiting for a busy machine as well; CPU time is what the tool itself costs.
#   scripts/bench_hostile.sh [BIN] [LIMIT]
# BIN: a folder with dorsik, travesk1, travesk2, travesk3 and analyzer (default: an optimised
# native build of this checkout, linked statically as the shipped programs are, made in
# build/hostile-release). LIMIT: seconds before a run is stopped (default 120; shown as ">LIMIT").
# The analyzer is given the finding UNKNOWN for every tool, so it runs all of its own checks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
limit=${2:-120}
build=${BENCH_BUILD:-$root/build/hostile-release}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }

echo "== building the tools and the file writer: native, CMAKE_BUILD_TYPE=Release, in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=-static \
    >/dev/null
targets=(hostile_files)
[ -n "${1:-}" ] || targets+=(dorsik travesk1 travesk2 travesk3 analyzer)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
bin=${1:-$build/bin}
for tool in dorsik travesk1 travesk2 travesk3 analyzer; do
    [ -x "$bin/$tool" ] || { echo "no $tool in $bin"; exit 1; }
done

work=$(mktemp -d /tmp/bench_hostile.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "== writing the files into $work"
"$build/bench/hostile_files" "$work"
echo
echo "tools: $bin; machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %-9s %9s %9s %9s  %s\n' file tool "wall s" "cpu s" "peak KiB" answer
for file in "$work"/*.exe; do
    name=$(basename "$file")
    for tool in dorsik travesk1 travesk2 travesk3 analyzer; do
        args=("$file")
        [ "$tool" = analyzer ] && args+=(UNKNOWN UNKNOWN UNKNOWN UNKNOWN UNKNOWN)
        out=$work/out.txt
        status=0
        peak=-
        /usr/bin/time -o "$work/time.txt" -f '%e %U %S %M' \
            timeout "$limit" "$bin/$tool" "${args[@]}" >"$out" 2>/dev/null || status=$?
        # GNU time writes a first line of its own when the command was stopped.
        if [ "$status" = 124 ]; then
            wall=">$limit"
            cpu=-
            answer="(stopped)"
        else
            read -r wall user sys peak < <(tail -n 1 "$work/time.txt")
            cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
            answer=$(grep -m1 -E '^(DORSIK_RESULT=|Result: )' "$out" || true)
            [ "$tool" = analyzer ] && answer=$(grep -A1 -m1 '^Kelvarotha:' "$out" | tail -n 1 || true)
        fi
        printf '%-18s %-9s %9s %9s %9s  %s\n' "$name" "$tool" "$wall" "$cpu" "${peak:--}" \
            "$answer"
    done
done
