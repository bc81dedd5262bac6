#!/usr/bin/env bash
# A whole scan under Wine with the real companions (analyzer, card, Travesk1.py run through the
# python bridge) in a fresh private prefix whose scan roots hold only two samples:
#   companions_scan.sh TOOLS BRIDGE_DIR SAMPLES_DIR WORKDIR
# TOOLS is the folder holding the programs (the build's bin/) or a release zip, which is then
# unpacked into C:\ of the prefix and the scan started from there. The sample whose imports show
# the cleaner pattern must be judged SUSPICIOUS and the plain one CLEAN, and neither may change.
set -u
tools=$(realpath "$1") bridge=$(realpath "$2") samples=$(realpath "$3") work=$4
source "$(dirname "$0")/../../scripts/wine-env.sh"
rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(realpath "$work")
kelv_wine_prefix "$work/prefix"
drive_c=$WINEPREFIX/drive_c

if [ -f "$tools" ]; then
    unzip -q "$tools" -d "$drive_c" || { echo "FAIL: cannot unpack $tools"; exit 1; }
    tools=$(find "$drive_c" -maxdepth 1 -type d -name 'kelvarotha-*' | head -n 1)
    [ -n "$tools" ] || { echo "FAIL: the zip holds no kelvarotha-* folder"; exit 1; }
fi
missing=""
for f in kelvarotha.exe dorsik.exe travesk2.exe travesk3.exe card.exe analyzer.exe Travesk1.py; do
    [ -f "$tools/$f" ] || missing="$missing $f"
done
if [ -n "$missing" ]; then
    echo "FAIL: missing from $tools:$missing (is every program built?)"
    exit 1
fi
for f in cleaner.exe plain.exe; do
    [ -f "$samples/$f" ] || { echo "FAIL: sample $samples/$f not built"; exit 1; }
done
[ -f "$bridge/python.exe" ] || { echo "FAIL: no python bridge in $bridge"; exit 1; }

# Scan roots with nothing but the samples: Wine's own programs go, and the folders that Wine
# links into the Linux home folder become plain folders.
while IFS= read -r -d '' link; do
    rm -f "$link" && mkdir -p "$link"
done < <(find "$drive_c/users" -type l -print0)
mkdir -p "$drive_c/Program Files" "$drive_c/Program Files (x86)"
find "$drive_c/Program Files" "$drive_c/Program Files (x86)" "$drive_c/users" -iname '*.exe' -delete
user=$(basename "$(find "$drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")
mkdir -p "$drive_c/Program Files/Plain Tool" "$drive_c/users/$user/Downloads"
cp "$samples/plain.exe" "$drive_c/Program Files/Plain Tool/plain.exe"
cp "$samples/cleaner.exe" "$drive_c/users/$user/Downloads/cleaner.exe"
before=$(cd "$drive_c" && sha256sum "Program Files/Plain Tool/plain.exe" "users/$user/Downloads/cleaner.exe")

# The bridge is found along the search path, as a real python.exe would be.
export WINEPATH
WINEPATH=$(winepath -w "$bridge" 2>/dev/null)
status=0
fail() { echo "FAIL: $*"; status=1; }

# The bridge on its own: arguments arrive whole, one naming an existing Windows file arrives as
# its Linux path (through the drive link), the output comes through and so does the exit status.
touch "$drive_c/bridge check.txt"
out=$(cd "$work" && wine python -c 'import sys; print(sys.argv[1:]); sys.exit(5)' \
    'two words' 'C:\bridge check.txt' 'C:\no such file' 2>&1 </dev/null)
code=$?
want="['two words', '$WINEPREFIX/dosdevices/c:/bridge check.txt', 'C:\\\\no such file']"
if [ "$code" -ne 5 ] || [ "$out" != "$want" ]; then
    fail "python bridge: want exit 5 and $want, got exit $code and $out"
else
    echo "ok python bridge relays arguments, output and exit status"
fi

# Standard input closed, as a CI runner may start us: the bridge must still give Python one.
(cd "$tools" && wine kelvarotha.exe) >"$work/scan.txt" 2>"$work/scan.err" <&-
code=$?
wineserver -k 2>/dev/null

[ "$code" -eq 0 ] || fail "kelvarotha exit status $code"
# finding PATH_SUFFIX LABEL: the value of LABEL= in the block of the program whose path ends so.
finding() {
    awk -v suffix="$1" -v label="$2=" '
        index($0, "Path: ") == 1 { current = (substr($0, length($0) - length(suffix) + 1) == suffix) }
        current && index($0, label) == 1 { print substr($0, length(label) + 1); exit }' "$work/scan.txt"
}
expect() {  # expect PATH_SUFFIX LABEL VALUE
    local got
    got=$(finding "$1" "$2")
    if [ "$got" = "$3" ]; then
        echo "ok $1 $2=$got"
    else
        fail "$1: want $2=$3, got '$got'"
    fi
}
expect '\Plain Tool\plain.exe' Travesk1 CLEAN
expect '\Plain Tool\plain.exe' Signature UNSIGNED
expect '\Plain Tool\plain.exe' Dorsik NOT_DETECTED
expect '\Plain Tool\plain.exe' FINAL_VERDICT CLEAN
expect '\Downloads\cleaner.exe' Travesk1 CLEAN
expect '\Downloads\cleaner.exe' Dorsik POSSIBLE_CLEANER
expect '\Downloads\cleaner.exe' FINAL_VERDICT SUSPICIOUS
[ "$(grep -c '^FINAL_VERDICT=' "$work/scan.txt")" -eq 2 ] || fail "want exactly two programs analyzed"
grep -q '^Decision: ' "$work/scan.txt" || fail "the analyzer's explanation is not in the report"
after=$(cd "$drive_c" && sha256sum "Program Files/Plain Tool/plain.exe" "users/$user/Downloads/cleaner.exe")
[ "$before" = "$after" ] || fail "a scanned program changed"
[ -z "$(find "$tools" -name Kelvarotha_result.tmp)" ] || fail "the capture file was left behind"
if [ $status -ne 0 ]; then
    echo "--- scan report"; cat "$work/scan.txt"; echo "--- standard error"; cat "$work/scan.err"
fi
exit $status
