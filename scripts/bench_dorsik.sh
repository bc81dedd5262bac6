#!/usr/bin/env bash
# Benchmark of dorsik on the largest PE files that Wine ships, beside `objdump -p` (which also
# decodes the import table) on the same files. Prints, per file, milliseconds per run and MB/s
# for both, and dorsik's peak memory beside the file size.
#   scripts/bench_dorsik.sh [DORSIK] [FILES] [RUNS]
# DORSIK defaults to build/linux/bin/dorsik, FILES (how many of the largest) to 8, RUNS to 5.
set -euo pipefail
cd "$(dirname "$0")/.."
dorsik=${1:-build/linux/bin/dorsik}
count=${2:-8}
runs=${3:-5}
winedir=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[ -x "$dorsik" ] || { echo "no dorsik at $dorsik (build it first: cmake --build --preset linux)"; exit 1; }
[ -d "$winedir" ] || { echo "no Wine PE folder at $winedir"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }

# ms_per_run COMMAND...: wall time of one run, averaged over $runs runs.
ms_per_run() {
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do
        "$@" >/dev/null 2>&1 || true
    done
    end=$(date +%s%N)
    echo $(((end - start) / runs / 1000))  # microseconds
}

echo "dorsik: $dorsik ($runs runs per file)"
printf '%-28s %9s %10s %9s %10s %9s %10s %8s\n' file "size MB" "dorsik ms" "MB/s" "objdump ms" "MB/s" "peak MB" "peak/size"
total_bytes=0 total_dorsik=0 total_objdump=0
while read -r size path; do
    d=$(ms_per_run "$dorsik" "$path")
    o=$(ms_per_run objdump -p "$path")
    peak_kb=$(/usr/bin/time -f %M "$dorsik" "$path" 2>&1 >/dev/null | tail -n 1)
    total_bytes=$((total_bytes + size))
    total_dorsik=$((total_dorsik + d))
    total_objdump=$((total_objdump + o))
    awk -v f="$(basename "$path")" -v s="$size" -v d="$d" -v o="$o" -v p="$peak_kb" 'BEGIN {
        mb = s / 1048576
        printf "%-28s %9.2f %10.2f %9.1f %10.2f %9.1f %10.1f %8.2f\n", f, mb, d / 1000, mb / (d / 1e6),
               o / 1000, mb / (o / 1e6), p / 1024, (p * 1024) / s }'
done < <(find "$winedir" -maxdepth 1 -type f -printf '%s %p\n' | sort -rn | head -n "$count")
awk -v s="$total_bytes" -v d="$total_dorsik" -v o="$total_objdump" 'BEGIN {
    mb = s / 1048576
    printf "all: %.1f MB; dorsik %.1f MB/s, objdump -p %.1f MB/s (process start included)\n",
           mb, mb / (d / 1e6), mb / (o / 1e6) }'
echo "peak/size: dorsik's peak resident memory over the file size; it holds the whole file once."
