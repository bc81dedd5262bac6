#!/usr/bin/env bash
# A longer fuzzing campaign than CI's short run: every libFuzzer target (or the ones named) for
# MINUTES minutes each, with the limits CI uses (scripts/lib/fuzz_runner.sh), from the
# builder-made seeds and the corpus kept in build/fuzz/corpus/NAME between campaigns. Prints each
# target's runs, speed, corpus and coverage; a crash, a slow input or a memory-hungry one stops
# the script with its report and leaves the input beside the corpus
# (build/fuzz/NAME-crash-..., -timeout-..., -oom-...).
#   scripts/fuzz.sh MINUTES [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=${1:?usage: scripts/fuzz.sh MINUTES [TARGET...]}
shift
source scripts/lib/fuzz_runner.sh

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
kelv_fuzz_seeds

targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(kelv_fuzz_targets)
for name in "${targets[@]}"; do
    kelv_fuzz_max_len "$name"
    echo "-- $name: $minutes min (max_len $fuzz_max_len)"
    kelv_fuzz_run "$name" $((minutes * 60)) -print_final_stats=1
    if [ "$fuzz_status" -ne 0 ]; then
        kelv_fuzz_failure
        exit 1
    fi
    grep -E '^#[0-9]+.*(DONE|pulse)' "$fuzz_log" | tail -n 1
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$fuzz_log"
    echo "corpus: $(find "$fuzz_corpus" -type f | wc -l) inputs"
done
