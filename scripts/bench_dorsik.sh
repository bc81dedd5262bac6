#!/usr/bin/env bash
# Benchmark of dorsik beside `objdump -p` (which also decodes the import table) on the same
# files: the builder-made image of 65,535 section headers and 2^20 by-name thunks, then the
# largest PE files that Wine ships. Prints, per file, the best of RUNS wall times of each (process
# start included), their ratio, and dorsik's peak resident memory beside the 16 MiB limit.
# Beside them, `read_whole_file`: a program that only reads the whole file into one buffer and
# stops, what any whole-file reader costs at least; "read/obj" is its ratio (dorsik reads only
# the headers and import tables by position, so it can cost less).
# Goals: the hostile image under 1 s; at most 0.5 x objdump -p on Wine's files; peak memory at
# most 16 MiB on every file. Uses the release preset (build/rel: Release, linked statically as
# the Windows programs we ship are) unless DORSIK names a binary. Timer and peak memory:
# scripts/lib/bench.sh (CPU time at millisecond resolution).
#   scripts/bench_dorsik.sh [DORSIK] [FILES] [RUNS]     (FILES: how many of Wine's largest, 8;
#                                                       RUNS: 5)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${2:-8}
runs=${3:-5}
source scripts/lib/bench.sh
winedir=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[ -d "$winedir" ] || { echo "no Wine PE folder at $winedir"; exit 1; }

kelv_release_build dorsik dorsik_cases read_whole_file
reader=$rel/bench/read_whole_file
dorsik=${1:-$rel/bin/dorsik}
[ -x "$dorsik" ] || { echo "no dorsik at $dorsik"; exit 1; }

kelv_work_dir bench_dorsik
(cd "$work" && "$rel/tests/importscan/dorsik_cases" .)
hostile=$work/many_sections_thunks.exe

echo "dorsik: $dorsik (best of $runs runs per file; machine: $(kelv_machine))"
echo "wall: best wall time in ms, process start included; cpu: best CPU time (user + system) in ms"
printf '%-26s %8s %7s %7s %7s %7s %6s %6s %7s %8s %8s %8s %4s\n' file "size MB" "dorsik" "cpu" \
    "objdump" "cpu" ratio "cpu" "read" "read/obj" "peak MB" "limit MB" mem
measure() {  # measure PATH
    local path=$1 size d o r
    size=$(stat -c %s "$path")
    kelv_best "$runs" "$dorsik" "$path"
    d="$kelv_best_wall_ms $kelv_best_cpu_ms"
    kelv_best "$runs" objdump -p "$path"
    o="$kelv_best_wall_ms $kelv_best_cpu_ms"
    kelv_best "$runs" "$reader" "$path"
    r="$kelv_best_wall_ms $kelv_best_cpu_ms"
    kelv_peak "$dorsik" "$path" >/dev/null
    awk -v f="$(basename "$path")" -v s="$size" -v d="$d" -v o="$o" -v r="$r" -v p="$kelv_peak_kib" 'BEGIN {
        split(d, dd, " "); split(o, oo, " "); split(r, rr, " ")
        limit = 16
        printf "%-26s %8.2f %7.1f %7.2f %7.1f %7.2f %6.2f %6.2f %7.1f %8.2f %8.1f %8.1f %4s\n", f,
               s / 1048576, dd[1], dd[2], oo[1], oo[2], dd[1] / oo[1], (oo[2] > 0 ? dd[2] / oo[2] : 0),
               rr[1], rr[1] / oo[1], p / 1024, limit, (p / 1024 <= limit ? "ok" : "OVER") }'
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
    dc += $2; oc += $4; if ($4 > 0 && $2 / $4 > worstc) worstc = $2 / $4 } END {
    split(h, hh, " ")
    printf "65,535 sections x 2^20 thunks: dorsik %.1f ms wall, %.1f ms CPU (goal: under 1000 ms)\n", hh[1], hh[2]
    printf "Wine files, wall: dorsik %.1f ms, objdump -p %.1f ms in all; ratio %.2f, worst file %.2f (goal: at most 0.5)\n",
           d, o, d / o, worst
    if (oc > 0) printf "Wine files, CPU: dorsik %.1f ms, objdump -p %.1f ms in all; ratio %.2f, worst file %.2f\n",
           dc, oc, dc / oc, worstc
    printf "Wine files, wall: the whole-file read alone %.1f ms in all; ratio to objdump -p %.2f, worst file %.2f\n",
           r, r / o, worstr }' "$work/times"
