#!/usr/bin/env bash
# The Go samples under Wine: each technique's program exits with 42 when its calls resolved,
# its broken twin (a function name no DLL exports) does not, and the innocent twin runs to 42.
#   go_samples_wine.sh GO_SAMPLES_DIR
set -uo pipefail
dir=$1
source "$(dirname "$0")/../../scripts/wine-env.sh"
[ -n "${WINEPREFIX:-}" ] || kelv_wine_prefix "$dir/wineprefix"
failed=0
for row in "cleaner 42" "cleaner_broken 1" "injector 42" "injector_broken 1" "plain 42"; do
    read -r sample expected <<<"$row"
    exe=$dir/$sample.exe
    if [ ! -f "$exe" ]; then
        echo "FAIL $sample: $exe is missing (scripts/setup.sh installs golang-go)"
        failed=1
        continue
    fi
    wine "$exe" >/dev/null 2>&1
    code=$?
    if [ "$code" -eq "$expected" ]; then
        echo "ok   $sample: exit $code"
    else
        echo "FAIL $sample: exit $code, expected $expected"
        failed=1
    fi
done
exit $failed
