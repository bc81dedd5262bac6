#!/usr/bin/env bash
# Benchmark of the .NET metadata reader (common/clr_metadata): the largest assemblies that Mono
# installs (mono-mcs brings them to /usr/lib/mono) and builder-made hostile ones (2^24 rows
# declared in a short stream, more rows than the reader keeps, names of 1 KiB in every row, a
# 16 MiB user-string heap of near misses). Prints, per file, the best of RUNS in-process reads
# (opening the file, its layout and its metadata) in ms, the reader's status and what it found.
# Goals: well under 100 ms for each real assembly, under 1 s for each hostile one. The reads are
# timed inside the program (no process start counted); built with the release preset (build/rel).
#   scripts/bench_metadata.sh [FILES] [RUNS]     (FILES: how many of Mono's largest, 8; RUNS: 5)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-8}
runs=${2:-5}
source scripts/lib/bench.sh
[ -d /usr/lib/mono ] || { echo "no /usr/lib/mono: scripts/setup.sh installs mono-mcs"; exit 1; }

kelv_release_build bench_metadata
bench=$rel/bench/bench_metadata

kelv_work_dir bench_metadata
"$bench" write "$work"

echo "machine: $(kelv_machine); best of $runs runs per file"
echo "== Mono's $count largest assemblies"
mapfile -t files < <(find -L /usr/lib/mono -type f \( -name '*.dll' -o -name '*.exe' \) \
    -printf '%s %p\n' 2>/dev/null | sort -k1,1nr -k2 | awk '!seen[$1]++ { print $2 }' |
    head -n "$count")
"$bench" time "$runs" "${files[@]}"
echo "== hostile assemblies"
"$bench" time "$runs" "$work"/*.exe
