# Sourced by scripts/test.sh and scripts/fuzz.sh: runs the libFuzzer targets of the fuzz preset
# (build/fuzz/bin) with the limits CI uses. The caller sets `root` to the checkout and works in it.
#   FUZZ_TIMEOUT   seconds one input may take before the run fails (default 10)
#   FUZZ_RSS_MB    memory in MiB the process may grow to before the run fails (default 1024)
# Each target's longest input is sized to what its parser reads (fuzz/max_len.txt). The corpus
# a target grows is kept in build/fuzz/corpus/NAME between runs, its log in build/fuzz/NAME.log,
# and an input that fails it beside them (build/fuzz/NAME-crash-..., -timeout-..., -oom-...).
FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-10}
FUZZ_RSS_MB=${FUZZ_RSS_MB:-1024}

# kelv_fuzz_seeds: writes the builder-made seeds afresh into $fuzz_seeds.
kelv_fuzz_seeds() {
    fuzz_seeds=$root/build/fuzz/seeds
    rm -rf "$fuzz_seeds" && mkdir -p "$fuzz_seeds"
    "$root/build/fuzz/bin/fuzz_seeds" "$fuzz_seeds"
}

# kelv_fuzz_targets: the name of every built target, one a line (fuzz_seeds is no target).
kelv_fuzz_targets() {
    local t name
    for t in "$root"/build/fuzz/bin/fuzz_*; do
        [ -e "$t" ] || continue
        name=$(basename "$t")
        [ "$name" = fuzz_seeds ] || echo "$name"
    done
}

# kelv_fuzz_max_len NAME: sets $fuzz_max_len from fuzz/max_len.txt; a target without a line
# there ends the script.
kelv_fuzz_max_len() {
    fuzz_max_len=$(awk -v t="$1" '$1 == t { print $2 }' "$root/fuzz/max_len.txt")
    [ -n "$fuzz_max_len" ] || { echo "fuzz/max_len.txt names no maximum length for $1" >&2; exit 1; }
}

# kelv_fuzz_run NAME SECONDS [FLAG...]: runs target NAME for SECONDS from its corpus and the
# seeds (kelv_fuzz_seeds first), its output into $fuzz_log. Sets $fuzz_status: 0, or the
# fuzzer's status when an input crashed it, took longer than FUZZ_TIMEOUT seconds or made the
# process grow past FUZZ_RSS_MB.
kelv_fuzz_run() {
    local name=$1 seconds=$2
    shift 2
    kelv_fuzz_max_len "$name"
    fuzz_corpus=$root/build/fuzz/corpus/$name
    fuzz_log=$root/build/fuzz/$name.log
    mkdir -p "$fuzz_corpus"
    fuzz_status=0
    "$root/build/fuzz/bin/$name" -max_total_time="$seconds" -close_fd_mask=1 \
        -timeout="$FUZZ_TIMEOUT" -rss_limit_mb="$FUZZ_RSS_MB" -max_len="$fuzz_max_len" "$@" \
        -artifact_prefix="$root/build/fuzz/$name-" "$fuzz_corpus" "$fuzz_seeds" \
        >"$fuzz_log" 2>&1 || fuzz_status=$?
}

# kelv_fuzz_rate: the last status line of $fuzz_log as "N inputs, R exec/s".
kelv_fuzz_rate() {
    local last runs rate
    last=$(grep -E '^#[0-9]+' "$fuzz_log" | tail -n 1 || true)
    runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    rate=$(sed -nE 's/.*exec\/s: ([0-9]+).*/\1/p' <<<"$last")
    echo "${runs:-0} inputs, ${rate:-0} exec/s"
}

# kelv_fuzz_failure: the lines of $fuzz_log that tell why a run failed: the sanitizer's or
# libFuzzer's report, where the input was written, the closing figures.
kelv_fuzz_failure() {
    grep -E '^(Done|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written)|ERROR|runtime error' \
        "$fuzz_log" || true
}

# kelv_fuzz_jobs: how many targets to run at once: half the processors (libFuzzer runs one
# input at a time, and the other half is left to the machine), at least two.
kelv_fuzz_jobs() {
    local half=$(($(nproc) / 2))
    echo $((half > 2 ? half : 2))
}

# kelv_fuzz_all SECONDS JOBS: every target for SECONDS, JOBS of them at once, each in a
# subshell of its own (kelv_fuzz_run). Prints each target's inputs and rate in target order, and
# for a target that failed the lines that say why; returns 1 when any target failed.
kelv_fuzz_all() {
    local seconds=$1 jobs=$2 name failed=0
    local -a names
    mapfile -t names < <(kelv_fuzz_targets)
    for name in "${names[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
            wait -n || true
        done
        rm -f "$root/build/fuzz/$name.status"
        (
            kelv_fuzz_run "$name" "$seconds"
            echo "$fuzz_status" >"$root/build/fuzz/$name.status"
        ) &
    done
    wait || true
    for name in "${names[@]}"; do
        fuzz_log=$root/build/fuzz/$name.log
        kelv_fuzz_max_len "$name"
        echo "-- $name: $(kelv_fuzz_rate) (max_len $fuzz_max_len)"
        # A crash, a slow input or a memory-hungry one fails the run, with its report shown; so
        # does a run that left no status (the target could not be started).
        if [ "$(cat "$root/build/fuzz/$name.status" 2>/dev/null)" != 0 ]; then
            kelv_fuzz_failure
            failed=1
        fi
    done
    return "$failed"
}
