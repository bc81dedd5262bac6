#!/usr/bin/env bash
# Builds everything and runs every test: the format check, native tests (g++, and clang under
# AddressSanitizer + UndefinedBehaviorSanitizer), the fuzzers for a bounded time, and the
# Windows programs and tests under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# FUZZ_SECONDS: how long each fuzzer runs; FUZZ_TIMEOUT and FUZZ_RSS_MB: scripts/lib/fuzz_runner.sh.
FUZZ_SECONDS=${FUZZ_SECONDS:-45}

bash scripts/setup.sh linux asan fuzz windows

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror

echo "== include graph"
bash scripts/check_includes.sh

echo "== native tests"
ctest --preset linux -j2
echo "== native tests under sanitizers (clang)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j2

echo "== fuzzers (${FUZZ_SECONDS}s each)"
source scripts/lib/fuzz_runner.sh
kelv_fuzz_seeds
for name in $(kelv_fuzz_targets); do
    kelv_fuzz_run "$name" "$FUZZ_SECONDS"
    echo "-- $name: $(kelv_fuzz_rate) (max_len $fuzz_max_len)"
    # A crash, a slow input or a memory-hungry one fails the run, with its report shown.
    if [ "$fuzz_status" -ne 0 ]; then
        kelv_fuzz_failure
        exit "$fuzz_status"
    fi
done

echo "== Windows tests under Wine"
# Several of them compare the .exe programs with the native build in build/linux/bin (the
# windows preset's KELV_NATIVE_BIN), built above.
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
