#!/usr/bin/env bash
# A longer fuzzing campaign than CI's short run: every libFuzzer target (or the ones named) for
# MINUTES minutes each, with the limits CI uses (each target's maximum length from
# fuzz/max_len.txt), from the builder-made seeds and the corpus kept in build/fuzz/corpus/NAME
# between campaigns. Prints each target's runs, speed, corpus and coverage; a crash, a slow
# input or a memory-hungry one stops the script with its report and leaves the input beside the
# corpus (build/fuzz/NAME-crash-..., -timeout-..., -oom-...).
#   scripts/fuzz.sh MINUTES [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=${1:?usage: scripts/fuzz.sh MINUTES [TARGET...]}
shift
FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-10}
FUZZ_RSS_MB=${FUZZ_RSS_MB:-1024}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
seeds=$root/build/fuzz/seeds
rm -rf "$seeds" && mkdir -p "$seeds"
build/fuzz/bin/fuzz_seeds "$seeds"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for t in build/fuzz/bin/fuzz_*; do
        name=$(basename "$t")
        [ "$name" = fuzz_seeds ] || targets+=("$name")
    done
fi
for name in "${targets[@]}"; do
    max_len=$(awk -v t="$name" '$1 == t { print $2 }' fuzz/max_len.txt)
    [ -n "$max_len" ] || { echo "fuzz/max_len.txt names no maximum length for $name" >&2; exit 1; }
    corpus=$root/build/fuzz/corpus/$name
    mkdir -p "$corpus"
    echo "-- $name: $minutes min (max_len $max_len)"
    "build/fuzz/bin/$name" -max_total_time=$((minutes * 60)) -close_fd_mask=1 \
        -timeout="$FUZZ_TIMEOUT" -rss_limit_mb="$FUZZ_RSS_MB" -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$root/build/fuzz/$name-" "$corpus" "$seeds" \
        >"$root/build/fuzz/$name.log" 2>&1 || {
        grep -E '==[0-9]+==|SUMMARY|artifact_prefix|Test unit written|ERROR|runtime error' \
            "$root/build/fuzz/$name.log"
        exit 1
    }
    grep -E '^#[0-9]+.*(DONE|pulse)' "$root/build/fuzz/$name.log" | tail -n 1
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
        "$root/build/fuzz/$name.log"
    echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
done
