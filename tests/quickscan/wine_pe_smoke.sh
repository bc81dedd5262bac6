#!/usr/bin/env bash
# wine_pe_smoke.sh BIN [NATIVE_BIN] [wine]
# Runs travesk2 and travesk3 over the real 64-bit PE files that Wine ships: every 5th file
# natively, every 25th under Wine (third argument "wine"), to keep the run short. Each report
# must follow the grammar, end with exit status 0, and agree with outside tools: travesk2's
# count with `grep -i -F` for each name, travesk3's section count, image type and debug entry
# with objdump.
# When NATIVE_BIN holds native builds, the .exe output must equal theirs byte for byte.
set -u
bin=$1
native=${2:-}
runner=${3:-}
ext=""
step=5
[ -n "$runner" ] && ext=.exe && step=25
dir=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
names=(CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec
    URLDownloadToFile RegSetValueEx)
if [ ! -d "$dir" ]; then
    echo "skipped: no $dir"
    exit 77
fi
compare=0
if [ -n "$native" ] && [ -x "$native/travesk2" ] && [ -x "$native/travesk3" ]; then
    compare=1
fi

status=0
files=0
fail() {
    echo "FAIL $*"
    status=1
}
n=0
for file in "$dir"/*; do
    n=$((n + 1))
    [ $(((n - 1) % step)) -eq 0 ] || continue
    [ -f "$file" ] || continue
    files=$((files + 1))
    base=$(basename "$file")
    path=$file
    [ -n "$runner" ] && path="Z:${file//\//\\}"

    out2=$($runner "$bin/travesk2$ext" "$path"; echo "exit=$?")
    out3=$($runner "$bin/travesk3$ext" "$path"; echo "exit=$?")

    want=0
    for name in "${names[@]}"; do
        grep -q -a -i -F -- "$name" "$file" && want=$((want + 1))
    done
    case $want in 0) verdict=CLEAN ;; 1) verdict=UNKNOWN ;; *) verdict=SUSPICIOUS ;; esac
    [ "$out2" = $'Result: '"$verdict"$'\nIndicators: '"$want"$'\nexit=0' ] ||
        fail "travesk2 $base: $(tr '\n' ' ' <<<"$out2") (grep finds $want)"

    if ! grep -qzE '^RWX_SECTIONS=[0-9]+
SECTIONS=[0-9]+
TYPE=(DLL|EXE)
DEBUG_DIRECTORY=(PRESENT|NONE)
Result: (CLEAN|UNKNOWN|SUSPICIOUS)
Indicators: [0-3]
exit=0$' <<<"$out3"; then
        fail "travesk3 $base: $(tr '\n' ' ' <<<"$out3")"
    else
        head=$("$objdump" -p "$file" 2>/dev/null)
        sections=$("$objdump" -h "$file" 2>/dev/null | grep -cE '^ +[0-9]+ ')
        type=EXE
        grep -A16 '^Characteristics' <<<"$head" | grep -q '^	DLL$' && type=DLL
        debug=NONE
        grep -qE '^Entry 6 0*[1-9a-f][0-9a-f]* ' <<<"$head" && debug=PRESENT
        grep -q "^SECTIONS=$sections$" <<<"$out3" || fail "travesk3 $base: sections, objdump $sections"
        grep -q "^TYPE=$type$" <<<"$out3" || fail "travesk3 $base: type, objdump $type"
        grep -q "^DEBUG_DIRECTORY=$debug$" <<<"$out3" || fail "travesk3 $base: debug, objdump $debug"
    fi

    if [ $compare -eq 1 ]; then
        [ "$out2" = "$("$native/travesk2" "$file"; echo "exit=$?")" ] ||
            fail "travesk2 $base: .exe and native output differ"
        [ "$out3" = "$("$native/travesk3" "$file"; echo "exit=$?")" ] ||
            fail "travesk3 $base: .exe and native output differ"
    fi
done
echo "$files files scanned$([ $compare -eq 1 ] && echo ", compared with the native build")"
[ $status -eq 0 ] && echo "ok"
exit $status
