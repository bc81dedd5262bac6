#!/usr/bin/env bash
# Builds everything and runs every test: the format check, native tests (plain and under
# AddressSanitizer + UndefinedBehaviorSanitizer), the fuzzers for a bounded time, and the
# Windows programs and tests under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
FUZZ_SECONDS=${FUZZ_SECONDS:-45}
FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-10}
FUZZ_RSS_MB=${FUZZ_RSS_MB:-1024}
FUZZ_MAX_LEN=${FUZZ_MAX_LEN:-262144}

bash scripts/setup.sh linux asan fuzz windows

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror

echo "== native tests"
ctest --preset linux -j2
echo "== native tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j2

echo "== fuzzers (${FUZZ_SECONDS}s each)"
shopt -s nullglob
seeds=$root/build/fuzz/seeds
rm -rf "$seeds" && mkdir -p "$seeds"
if [ -x build/fuzz/bin/fuzz_seeds ]; then
    build/fuzz/bin/fuzz_seeds "$seeds"
fi
for target in build/fuzz/bin/fuzz_*; do
    name=$(basename "$target")
    [ "$name" = fuzz_seeds ] && continue
    corpus=$root/build/fuzz/corpus/$name
    mkdir -p "$corpus"
    echo "-- $name"
    # A crash ends the script through pipefail; its report and the closing figures are shown.
    # So does an input that takes longer than FUZZ_TIMEOUT seconds or makes the process grow
    # past FUZZ_RSS_MB; the maximum length holds a section table of thousands of headers.
    "$target" -max_total_time="$FUZZ_SECONDS" -close_fd_mask=1 \
        -timeout="$FUZZ_TIMEOUT" -rss_limit_mb="$FUZZ_RSS_MB" -max_len="$FUZZ_MAX_LEN" \
        -artifact_prefix="$root/build/fuzz/$name-" "$corpus" "$seeds" 2>&1 |
        grep -E '^(Done|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written)|ERROR|runtime error'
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
