#!/usr/bin/env bash
# A program swapped for a harmless one while its tools run, in whole scans under Wine with the
# real analyzers (card is the stand-in, which plays the swapping process: it runs after
# travesk2 has read the program and before dorsik and the analyzer):
#   swap_scan.sh TOOLS STAND_IN SAMPLES_DIR WORKDIR
# TOOLS is the build's bin/, STAND_IN the test stand-in (tests/orchestrator), SAMPLES_DIR holds
# plain.exe. The program is an injector (travesk2 finds its names: SUSPICIOUS on its own).
#  1. The scan holds the program with reading shared only: the swap is refused, the program's
#     block shows the injector's verdict, and the file is unchanged afterwards.
#  2. Another process has the program open for writing before the scan (the hold then fails):
#     the swap goes through, and the comparison of identity, size and times after the deciding
#     tool gives FILE_CHANGED=YES and FINAL_VERDICT=UNKNOWN.
# Both scans without Python; a plain program beside it keeps its CLEAN block unchanged.
set -u
tools=$(realpath "$1") stand_in=$(realpath "$2") samples=$(realpath "$3") work=$4
source "$(dirname "$0")/../../scripts/wine-env.sh"
rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(realpath "$work")
kelv_wine_prefix "$work/prefix"
drive_c=$WINEPREFIX/drive_c
status=0
fail() { echo "FAIL: $*"; status=1; }

command -v x86_64-w64-mingw32-gcc-posix >/dev/null || { echo "FAIL: no mingw-w64 gcc"; exit 1; }
x86_64-w64-mingw32-gcc-posix -O2 -s -o "$work/injector.exe" \
    "$(dirname "$0")/../../samples/injector.c" || { echo "FAIL: cannot build the injector"; exit 1; }
[ -f "$samples/plain.exe" ] || { echo "FAIL: no $samples/plain.exe"; exit 1; }

staged=$drive_c/KelvarothaScan
mkdir -p "$staged" "$drive_c/swap"
for f in kelvarotha.exe dorsik.exe travesk2.exe travesk3.exe analyzer.exe travesk1.exe Travesk1.py; do
    cp "$tools/$f" "$staged/" || { echo "FAIL: no $tools/$f"; exit 1; }
done
cp "$stand_in" "$staged/card.exe"
cp "$stand_in" "$drive_c/swap/writer.exe"
cp "$samples/plain.exe" "$drive_c/swap/plain.exe"
printf 'C:\\swap\\plain.exe\r\n' >"$staged/card.swap"

while IFS= read -r -d '' link; do
    rm -f "$link" && mkdir -p "$link"
done < <(find "$drive_c/users" -type l -print0)
mkdir -p "$drive_c/Program Files" "$drive_c/Program Files (x86)"
find "$drive_c/Program Files" "$drive_c/Program Files (x86)" "$drive_c/users" -iname '*.exe' -delete
victim=$drive_c/Program\ Files/Swap\ Test/victim.exe
mkdir -p "$drive_c/Program Files/Swap Test" "$drive_c/Program Files/Plain Tool"
cp "$samples/plain.exe" "$drive_c/Program Files/Plain Tool/plain.exe"

finding() {
    # Through the environment: awk would read "\b" or "\r" in a -v value as an escape.
    SUFFIX=$2 LABEL=$3= awk 'BEGIN { suffix = ENVIRON["SUFFIX"]; label = ENVIRON["LABEL"] }
        index($0, "Path: ") == 1 { current = (substr($0, length($0) - length(suffix) + 1) == suffix) }
        current && index($0, label) == 1 { print substr($0, length(label) + 1); exit }' "$1"
}
expect() {  # expect SCAN PATH_SUFFIX LABEL VALUE ("" for no such line)
    local got
    got=$(finding "$1" "$2" "$3")
    if [ "$got" = "$4" ]; then
        echo "ok $(basename "$1" .txt) $2 $3=$got"
    else
        fail "$(basename "$1" .txt) $2: want $3=$4, got '$got'"
    fi
}

export WINEPATH=""
for mode in held not-held; do
    cp "$work/injector.exe" "$victim"
    rm -f "$staged/card.swap.log" "$victim.ready"
    writer=""
    if [ "$mode" = not-held ]; then
        (cd "$drive_c" && wine 'C:\swap\writer.exe' holdwrite \
            'C:\Program Files\Swap Test\victim.exe' 120000 >/dev/null 2>&1 </dev/null) &
        writer=$!
        for _ in $(seq 100); do
            [ -f "$victim.ready" ] && break
            sleep 0.2
        done
        [ -f "$victim.ready" ] || fail "not-held: the writer did not open the program"
        rm -f "$victim.ready"
    fi
    scan=$work/scan-$mode.txt
    (cd "$drive_c" && wine 'C:\KelvarothaScan\kelvarotha.exe') >"$scan" 2>"$work/scan-$mode.err" </dev/null
    code=$?
    [ "$code" -eq 0 ] || fail "$mode: kelvarotha exit status $code"
    swapped=$(tr -d '\r' <"$staged/card.swap.log" 2>/dev/null | awk -F'\t' '$1 ~ /victim\.exe$/ { print $2 }')
    expect "$scan" '\Swap Test\victim.exe' Travesk2 SUSPICIOUS
    expect "$scan" '\Plain Tool\plain.exe' FINAL_VERDICT CLEAN
    expect "$scan" '\Plain Tool\plain.exe' FILE_CHANGED ""
    if [ "$mode" = held ]; then
        [ "$swapped" = refused ] || fail "held: the swap was not refused (swap log: '$swapped')"
        cmp -s "$work/injector.exe" "$victim" || fail "held: the program changed"
        expect "$scan" '\Swap Test\victim.exe' FILE_CHANGED ""
        expect "$scan" '\Swap Test\victim.exe' FINAL_VERDICT SUSPICIOUS
    else
        case $swapped in
            replaced | written) echo "ok not-held: the swap went through ($swapped)" ;;
            *) fail "not-held: the swap did not go through (swap log: '$swapped')" ;;
        esac
        expect "$scan" '\Swap Test\victim.exe' FILE_CHANGED YES
        expect "$scan" '\Swap Test\victim.exe' FINAL_VERDICT UNKNOWN
        expect "$scan" '\Swap Test\victim.exe' ProcessProtection NO_ACTION
    fi
    wineserver -k 2>/dev/null
    [ -n "$writer" ] && wait "$writer" 2>/dev/null
    if [ $status -ne 0 ]; then
        echo "--- scan report ($mode)"; cat "$scan"; echo "--- standard error"; cat "$work/scan-$mode.err"
    fi
done
exit $status
