#!/usr/bin/env bash
# run_reports.sh BIN FIXTURE_WRITER WORK [wine]
# Runs travesk2 and travesk3 from BIN (natively, or as .exe files under Wine when the fourth
# argument is "wine") on builder-made images and on the bad-input cases, and compares each
# whole output and exit status byte for byte with what is expected.
set -u
bin=$1
writer=$2
work=$3
runner=${4:-}
ext=""
[ -n "$runner" ] && ext=.exe

rm -rf "$work" && mkdir -p "$work"
# Under Wine the programs get Windows paths, backslashes and all.
arg() {
    if [ -n "$runner" ]; then
        local p=$1
        printf 'Z:%s' "${p//\//\\}"
    else
        printf '%s' "$1"
    fi
}

if ! $runner "$writer" "$(arg "$work")"; then
    echo "FAIL: the fixture writer failed"
    exit 1
fi

status=0
checked=0
# expect PROGRAM EXPECTED_TEXT ARG...: the whole output plus "exit=N" must equal EXPECTED_TEXT.
expect() {
    local program=$1 want=$2
    shift 2
    local got
    got=$(
        $runner "$bin/$program$ext" "$@"
        echo "exit=$?"
    )
    checked=$((checked + 1))
    if [ "$got" != "$want" ]; then
        echo "FAIL $program $*"
        diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/    /'
        status=1
    fi
}

unknown=$'Result: UNKNOWN\nexit=0'
for program in travesk2 travesk3; do
    expect "$program" $'Result: UNKNOWN\nexit=1'
    expect "$program" "$unknown" "$(arg "$work/missing.exe")"
    : >"$work/empty.exe"
    expect "$program" "$unknown" "$(arg "$work/empty.exe")"
    mkdir -p "$work/folder.exe"
    expect "$program" "$unknown" "$(arg "$work/folder.exe")"
    expect "$program" "$unknown" ""
    for image in "$work"/*.exe; do
        name=$(basename "$image" .exe)
        [ -f "$work/$name.$program" ] || continue
        # $(...) drops the final LF, as it does for the output above.
        expect "$program" "$(cat "$work/$name.$program")" "$(arg "$image")"
    done
    # Further arguments are ignored; names with Turkish and CJK letters open alike.
    expect "$program" "$(cat "$work/all_seven.$program")" "$(arg "$work/all_seven.exe")" extra args
    cp "$work/all_seven.exe" "$work/ışık 文件.exe"
    expect "$program" "$(cat "$work/all_seven.$program")" "$(arg "$work/ışık 文件.exe")"
    rm -f "$work/ışık 文件.exe"
done
echo "$checked reports compared"
[ $status -eq 0 ] && echo "ok"
exit $status
