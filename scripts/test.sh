#!/usr/bin/env bash
# Builds everything and runs every test: the format check, native tests (g++, and clang under
# AddressSanitizer + UndefinedBehaviorSanitizer), the fuzzers for a bounded time, and the
# Windows programs and tests under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
FUZZ_SECONDS=${FUZZ_SECONDS:-45}
FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-10}
FUZZ_RSS_MB=${FUZZ_RSS_MB:-1024}

bash scripts/setup.sh linux asan fuzz windows

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror

echo "== native tests"
ctest --preset linux -j2
echo "== native tests under sanitizers (clang)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j2

echo "== fuzzers (${FUZZ_SECONDS}s each)"
shopt -s nullglob
seeds=$root/build/fuzz/seeds
rm -rf "$seeds" && mkdir -p "$seeds"
build/fuzz/bin/fuzz_seeds "$seeds"
for target in build/fuzz/bin/fuzz_*; do
    name=$(basename "$target")
    [ "$name" = fuzz_seeds ] && continue
    # Each target's longest input is sized to what its parser reads (fuzz/max_len.txt).
    max_len=$(awk -v t="$name" '$1 == t { print $2 }' fuzz/max_len.txt)
    [ -n "$max_len" ] || { echo "fuzz/max_len.txt names no maximum length for $name" >&2; exit 1; }
    corpus=$root/build/fuzz/corpus/$name
    mkdir -p "$corpus"
    log=$root/build/fuzz/$name.log
    # A crash fails the run, with its report and the closing figures shown. So does an input
    # that takes longer than FUZZ_TIMEOUT seconds or makes the process grow past FUZZ_RSS_MB.
    status=0
    "$target" -max_total_time="$FUZZ_SECONDS" -close_fd_mask=1 \
        -timeout="$FUZZ_TIMEOUT" -rss_limit_mb="$FUZZ_RSS_MB" -max_len="$max_len" \
        -artifact_prefix="$root/build/fuzz/$name-" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
    # The rate: the last status line's inputs and inputs per second.
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    rate=$(sed -nE 's/.*exec\/s: ([0-9]+).*/\1/p' <<<"$last")
    echo "-- $name: ${runs:-0} inputs, ${rate:-0} exec/s (max_len $max_len)"
    if [ "$status" -ne 0 ]; then
        grep -E '^(Done|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written)|ERROR|runtime error' "$log"
        exit "$status"
    fi
done

echo "== Windows tests under Wine"
source scripts/wine-env.sh
kelv_wine_prefix "$root/build/windows/wineprefix"
# One server for the whole run: the tests start hundreds of short Wine processes in this
# prefix, and a server left to exit between two of them can drop the next one's connection
# ("wine client error: recvmsg: Connection reset by peer").
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own services live as long as the server; started here, they hold no test's output
# open (ctest waits for every test's output to close).
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
ctest --preset windows -j2
