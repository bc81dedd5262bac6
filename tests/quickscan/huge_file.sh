#!/usr/bin/env bash
# huge_file.sh BIN FIXTURE_WRITER WORK [wine]
# Sparse files far larger than anything either program should hold, starting with a valid PE
# image, get their ordinary reports:
# - 40 GiB, all seven names right after the headers: travesk3 reads only the headers and the
#   section table; travesk2 stops after its first chunk, having seen all seven names.
# - 2 GiB + 64 KiB, one name across offset 2^31 and one ending on the last byte: travesk2 reads
#   the whole file through its one buffer, past the 2 GiB that a single C runtime read cannot
#   pass.
# Natively both run under an address-space limit of 512 MiB, which loading either file whole
# would exceed (the sanitizer builds reserve more than that for themselves and skip this test).
set -u
bin=$1
writer=$2
work=$3
runner=${4:-}
ext=""
[ -n "$runner" ] && ext=.exe
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
winpath() {
    if [ -n "$runner" ]; then
        printf 'Z:%s' "${1//\//\\}"
    else
        printf '%s' "$1"
    fi
}
if ! $runner "$writer" "$(winpath "$work")" >/dev/null; then
    echo "FAIL: the fixture writer failed"
    exit 1
fi
# put FILE OFFSET TEXT: writes TEXT at OFFSET without touching the rest.
put() {
    printf '%s' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

status=0
# expect PROGRAM FILE WANT: runs PROGRAM on FILE; its output and exit status must equal WANT.
expect() {
    local got
    got=$(
        [ -z "$runner" ] && ulimit -v $((512 * 1024))
        # A guard against a read that never ends, not a measure of speed.
        timeout 600 $runner "$bin/$1$ext" "$(winpath "$2")"
        echo "exit=$?"
    )
    if [ "$got" != "$3" ]; then
        echo "FAIL $1 $(basename "$2"):"
        diff <(printf '%s\n' "$3") <(printf '%s\n' "$got") | sed 's/^/    /'
        status=1
    fi
}

big=$work/big.exe
cp "$work/rwx_one_of_five.exe" "$big"
put "$big" 1024 "CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec"
put "$big" 2048 "URLDownloadToFileW RegSetValueExW"
truncate -s 40G "$big"
expect travesk3 "$big" "$(cat "$work/rwx_one_of_five.travesk3")"
expect travesk2 "$big" $'Result: SUSPICIOUS\nIndicators: 7\nexit=0'
rm -f "$big"

long=$work/long.exe
cp "$work/plain.exe" "$long"
size=$((2 * 1024 * 1024 * 1024 + 64 * 1024))
put "$long" $((2 ** 31 - 3)) "WinExec"
put "$long" $((size - 14)) "VirtualAllocEx"
expect travesk2 "$long" $'Result: SUSPICIOUS\nIndicators: 2\nexit=0'
expect travesk3 "$long" "$(cat "$work/plain.travesk3")"

[ $status -eq 0 ] && echo "ok"
exit $status
