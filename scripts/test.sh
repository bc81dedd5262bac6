#!/usr/bin/env bash
# Runs the tests. Exits non-zero on any failure.
#   bash scripts/test.sh        the full run, what CI runs: builds every preset, then the format
#                               and include checks and the native tests (g++, and clang under
#                               AddressSanitizer + UndefinedBehaviorSanitizer), the fuzzers for a
#                               bounded time, the Windows programs and tests under Wine, and the
#                               two-scans-at-once soak as a step of its own
#   bash scripts/test.sh quick  between edits: builds the linux preset, then runs the tests
#                               labelled quick (the format and include checks and every native
#                               test of that preset)
# Each step prints how long it took. KELV_JOBS sets how many tests and fuzzers run at once
# (default: half the processors, at least two); FUZZ_SECONDS how long each fuzzer runs (default 45);
# FUZZ_TIMEOUT and FUZZ_RSS_MB: scripts/lib/fuzz_runner.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tier=${1:-full}
case "$tier" in
quick | full) ;;
*)
    echo "usage: scripts/test.sh [quick|full]" >&2
    exit 2
    ;;
esac
FUZZ_SECONDS=${FUZZ_SECONDS:-45}
half=$(($(nproc) / 2))
jobs=${KELV_JOBS:-$((half > 2 ? half : 2))}

# step NAME: ends the step before, printing its time, and starts the next.
step_start=$SECONDS
step() {
    step_done
    echo "== $1"
    step_start=$SECONDS
}
step_done() {
    echo "   ($((SECONDS - step_start)) s)"
}

if [ "$tier" = quick ]; then
    echo "== build (linux preset)"
    bash scripts/setup.sh linux
    step "quick tests (format, include graph, native tests)"
    ctest --preset linux -L quick -j"$jobs"
    step_done
    echo "== quick run passed in $SECONDS s"
    exit 0
fi

echo "== build (linux, asan, fuzz and windows presets)"
bash scripts/setup.sh linux asan fuzz windows

# The format check and the include graph are the first tests of the linux preset.
step "native tests, with the format check and the include graph"
ctest --preset linux -j"$jobs"
step "native tests under sanitizers (clang)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j"$jobs"

source scripts/lib/fuzz_runner.sh
fuzz_jobs=${KELV_JOBS:-$(kelv_fuzz_jobs)}
step "fuzzers (${FUZZ_SECONDS}s each, $fuzz_jobs at once)"
kelv_fuzz_seeds
kelv_fuzz_all "$FUZZ_SECONDS" "$fuzz_jobs"

step "Windows tests under Wine"
# Several of them compare the .exe programs with the native build in build/linux/bin (the
# windows preset's KELV_NATIVE_BIN), built above.
source scripts/wine-env.sh
# One fresh prefix made once; every test's private prefix is a copy of it.
kelv_wine_template "$root/build/windows/wineprefix-template"
kelv_wine_prefix "$root/build/windows/wineprefix"
# One server for the whole run: the tests start hundreds of short Wine processes in this
# prefix, and a server left to exit between two of them can drop the next one's connection
# ("wine client error: recvmsg: Connection reset by peer").
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own services live as long as the server; started here, they hold no test's output
# open (ctest waits for every test's output to close).
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
# Lines of Wine's own that the tests leave out of a run's standard error (kelv_wine_stderr):
# each is named here and printed at the end.
export KELV_WINE_NOTES=$root/build/windows/wine-notes.txt
: >"$KELV_WINE_NOTES"
ctest --preset windows -LE soak -j"$jobs"

step "soak: two whole scans at once under Wine (scans_at_once)"
ctest --preset windows -L soak
step_done
if [ -s "$KELV_WINE_NOTES" ]; then
    echo "== notes from the Wine runs"
    cat "$KELV_WINE_NOTES"
fi
echo "== full run passed in $SECONDS s"
