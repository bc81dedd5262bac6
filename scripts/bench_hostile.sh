#!/usr/bin/env bash
# Benchmark of every native tool on hostile inputs: import tables that make a walker jump
# between far names, share one long name or reach the bound of 2^22 entries; images of 64 MiB in
# several shapes; Go function table headers that do not fit and a Go program of 2^20 main
# functions; sparse files of 4 GiB and 48 GiB (4 KiB on disk) whose one section claims the
# whole file; programs carrying a zlib bomb or a thousand compressed resources in RCDATA, and a
# program importing from 10,000 DLLs of its folder. Prints one line per file and tool: wall
# time, CPU time (user + system) and peak resident memory (scripts/lib/bench.sh), and the
# tool's answer. Goal: every tool under 1 s on
# every file.
# Wall time counts waiting for a busy machine as well; CPU time is what the tool itself costs.
#   scripts/bench_hostile.sh [BIN] [LIMIT]
# BIN: a folder with dorsik, travesk1, travesk2, travesk3 and analyzer (default: the release
# preset's build/rel/bin: Release, linked statically as the shipped programs are). LIMIT:
# seconds before a run is stopped (default 120; shown as ">LIMIT").
# The analyzer is given the finding UNKNOWN for every tool, so it runs all of its own checks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
limit=${2:-120}
source scripts/lib/bench.sh

targets=(hostile_files)
[ -n "${1:-}" ] || targets+=(dorsik travesk1 travesk2 travesk3 analyzer)
kelv_release_build "${targets[@]}"
bin=${1:-$rel/bin}
for tool in dorsik travesk1 travesk2 travesk3 analyzer; do
    [ -x "$bin/$tool" ] || { echo "no $tool in $bin"; exit 1; }
done

kelv_work_dir bench_hostile
echo "== writing the files into $work"
"$rel/bench/hostile_files" "$work"
echo
echo "tools: $bin; machine: $(kelv_machine)"
printf '%-18s %-9s %9s %9s %9s  %s\n' file tool "wall s" "cpu s" "peak KiB" answer
for file in "$work"/*.exe "$work"/dll_folder/app.exe; do
    name=$(basename "$file")
    for tool in dorsik travesk1 travesk2 travesk3 analyzer; do
        args=("$file")
        [ "$tool" = analyzer ] && args+=(UNKNOWN UNKNOWN UNKNOWN UNKNOWN UNKNOWN)
        out=$work/out.txt
        kelv_peak timeout "$limit" "$bin/$tool" "${args[@]}" >"$out" 2>/dev/null
        if [ "$kelv_status" = 124 ]; then
            wall=">$limit"
            cpu=-
            peak=-
            answer="(stopped)"
        else
            wall=$(awk -v t="$kelv_wall_ms" 'BEGIN { printf "%.2f", t / 1000 }')
            cpu=$(awk -v t="$kelv_cpu_ms" 'BEGIN { printf "%.2f", t / 1000 }')
            peak=$kelv_peak_kib
            answer=$(grep -m1 -E '^(DORSIK_RESULT=|Result: )' "$out" || true)
            [ "$tool" = analyzer ] && answer=$(grep -A1 -m1 '^Kelvarotha:' "$out" | tail -n 1 || true)
        fi
        printf '%-18s %-9s %9s %9s %9s  %s\n' "$name" "$tool" "$wall" "$cpu" "${peak:--}" \
            "$answer"
    done
done
