#!/usr/bin/env bash
# sample_program.sh BIN SAMPLE [wine]
# A real program built by mingw-w64 that imports WriteProcessMemory and CreateRemoteThread:
# travesk2 finds exactly those two names; travesk3 reports the linker's sections, an EXE, no
# writable+executable section, and agrees with objdump on the section count and debug entry.
set -u
bin=$1
sample=$2
runner=${3:-}
ext=""
path=$sample
[ -n "$runner" ] && ext=.exe && path="Z:${sample//\//\\}"
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
status=0

got=$($runner "$bin/travesk2$ext" "$path"; echo "exit=$?")
if [ "$got" != $'Result: SUSPICIOUS\nIndicators: 2\nexit=0' ]; then
    echo "FAIL travesk2: $got"
    status=1
fi

sections=$("$objdump" -h "$sample" | grep -cE '^ +[0-9]+ ')
debug=NONE
"$objdump" -p "$sample" | grep -qE '^Entry 6 0*[1-9a-f][0-9a-f]* ' && debug=PRESENT
want="RWX_SECTIONS=0
SECTIONS=$sections
TYPE=EXE
DEBUG_DIRECTORY=$debug
Result: CLEAN
Indicators: 0
exit=0"
got=$($runner "$bin/travesk3$ext" "$path"; echo "exit=$?")
if [ "$got" != "$want" ]; then
    echo "FAIL travesk3:"
    diff <(echo "$want") <(echo "$got")
    status=1
fi
[ $status -eq 0 ] && echo "ok"
exit $status
