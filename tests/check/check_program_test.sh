#!/usr/bin/env bash
# check_program_test.sh BIN SAMPLES NATIVE_BIN WORK: kelvarotha-check.exe under Wine, in a private
# prefix, with the real tools from BIN (no python on PATH: the analyzer runs the packer check
# itself) copied into C:\KelvarothaCheck. Files outside the scan's roots: a plain program, the
# cleaner sample renamed to a .scr, a DLL of Wine's, a folder holding them with a text file
# beside, and a path that names nothing. The expected findings of our analyzers come from their
# native builds in NATIVE_BIN; the verdicts of the two samples are fixed (plain CLEAN, the
# cleaner SUSPICIOUS); exit statuses 0, 1 and 2 as command-line scanners give them.
set -u
bin=$(realpath "$1") samples=$(realpath "$2") native=$(realpath "$3") work=$4
source "$(dirname "$0")/../../scripts/wine-env.sh"
rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(realpath "$work")
kelv_wine_prefix "$work/prefix"
wineserver -p 2>/dev/null
trap 'wineserver -k 2>/dev/null' EXIT
c=$WINEPREFIX/drive_c
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tools=$c/KelvarothaCheck
mkdir -p "$tools"
for f in kelvarotha-check.exe kelvarotha-report.exe analyzer.exe card.exe dorsik.exe travesk2.exe \
    travesk3.exe; do
    cp "$bin/$f" "$tools/" || { echo "FAIL: $bin/$f is not built"; exit 1; }
done
# A DLL that Wine ships as a real PE file.
dll=$(find "$c/windows/system32" -maxdepth 1 -iname 'version.dll' | head -n 1)
[ -n "$dll" ] || { echo "FAIL: no version.dll in the prefix"; exit 1; }
data=$c/Data
mkdir -p "$data/sub"
cp "$samples/plain.exe" "$data/plain.exe"
cp "$samples/cleaner.exe" "$data/sub/screen.scr"
cp "$dll" "$data/sub/helper.dll"
echo 'not a program' >"$data/notes.txt"
cp "$samples/plain.exe" "$data/sub/renamed.txt"
export WINEPATH=

check() {  # NAME WANT_STATUS ARGS...: runs the check, its output in WORK/NAME.out
    local name=$1 want=$2
    shift 2
    (cd "$c" && wine 'C:\KelvarothaCheck\kelvarotha-check.exe' "$@") >"$work/$name.out" 2>"$work/$name.err" </dev/null
    local code=$?
    [ "$code" -eq "$want" ] || fail "$name: exit status $code, want $want"
    local err
    err=$(kelv_wine_stderr "$work/$name.err")
    [ -n "$err" ] && fail "$name: standard error: $(head -c 200 <<<"$err")"
}

# The lines of one program's block: from its "Application:" line to the closing rule.
block_of() {  # OUT PATH
    # Through the environment: awk -v would read "\r" and "\n" in a path as escapes.
    KELV_PATH="Path: $2" awk '
        BEGIN { path = ENVIRON["KELV_PATH"] }
        prev == "================================" && index($0, "Application: ") == 1 { keep = 0; buf = $0 }
        $0 == path { keep = 1; print buf }
        keep { print }
        keep && $0 == "================================" { exit }
        { prev = $0 }' "$1"
}
value_in() {  # OUT PATH KEY
    block_of "$1" "$2" | sed -n "s/^$3=//p" | head -n 1
}
native_finding() {  # TOOL KEY FILE
    local report
    report=$("$native/$1" "$3" 2>/dev/null)
    kelv_read_finding "$2" <<<"$report"
}
source "$(dirname "$0")/../orchestrator/scan_prefix.sh"

expect_block() {  # OUT WINPATH LINUXPATH VERDICT(or "")
    local out=$1 path=$2 file=$3 want=$4 got
    if [ -z "$(block_of "$out" "$path")" ]; then
        fail "$(basename "$out"): no block for $path"
        return
    fi
    for pair in "Travesk2 travesk2 " "Travesk3 travesk3 " "Dorsik dorsik DORSIK_RESULT="; do
        read -r label tool key <<<"$pair"
        got=$(value_in "$out" "$path" "$label")
        [ "$got" = "$(native_finding "$tool" "$key" "$file")" ] ||
            fail "$(basename "$out") $path: $label=$got, the native $tool says $(native_finding "$tool" "$key" "$file")"
    done
    got=$(value_in "$out" "$path" FINAL_VERDICT)
    if [ -n "$want" ]; then
        [ "$got" = "$want" ] || fail "$(basename "$out") $path: FINAL_VERDICT=$got, want $want"
    else
        case $got in CLEAN | SUSPICIOUS | UNKNOWN) ;; *) fail "$(basename "$out") $path: FINAL_VERDICT=$got" ;; esac
    fi
}

# One file outside the roots, clean: exit 0.
check outside 0 'C:\Data\plain.exe'
expect_block "$work/outside.out" 'C:\Data\plain.exe' "$data/plain.exe" CLEAN
grep -qxF 'Files to check: 1' "$work/outside.out" || fail "outside: no 'Files to check: 1'"

# A screen saver holding the cleaner: exit 1.
check screen_saver 1 'C:\Data\sub\screen.scr'
expect_block "$work/screen_saver.out" 'C:\Data\sub\screen.scr' "$data/sub/screen.scr" SUSPICIOUS

# A DLL: checked like a program, its status follows its verdict.
check dll 0 'C:\Data\sub\helper.dll'
dll_verdict=$(value_in "$work/dll.out" 'C:\Data\sub\helper.dll' FINAL_VERDICT)
case $dll_verdict in
    CLEAN) ;;
    *) fail "dll: Wine's version.dll reads $dll_verdict" ;;
esac
expect_block "$work/dll.out" 'C:\Data\sub\helper.dll' "$data/sub/helper.dll" ""

# The folder, given with a trailing separator and by a relative path from C:\: every PE file below
# it whatever its extension, in the walk's order; the text file is not checked.
check folder 1 'Data\'
got=$(sed -n 's/^Path: //p' "$work/folder.out")
want=$(printf '%s\n' 'C:\Data\plain.exe' 'C:\Data\sub\helper.dll' 'C:\Data\sub\renamed.txt' 'C:\Data\sub\screen.scr')
[ "$got" = "$want" ] || fail "folder: checked $(tr '\n' ' ' <<<"$got"), want $(tr '\n' ' ' <<<"$want")"
expect_block "$work/folder.out" 'C:\Data\sub\renamed.txt' "$data/sub/renamed.txt" CLEAN
grep -qxF 'Checked: 4, CLEAN 3, SUSPICIOUS 1, UNKNOWN 0' "$work/folder.out" ||
    fail "folder: the closing block does not count 4 files: $(grep '^Checked' "$work/folder.out")"

# A path that names nothing: a clear line in its block, UNKNOWN, exit 2; beside a clean file
# still 2, beside a suspicious one 1.
check missing 2 'D:\nowhere\setup.exe'
block=$(block_of "$work/missing.out" 'D:\nowhere\setup.exe')
grep -qxF 'Not checked: no file or folder at this path' <<<"$block" || fail "missing: no clear line: $block"
[ "$(value_in "$work/missing.out" 'D:\nowhere\setup.exe' FINAL_VERDICT)" = UNKNOWN ] || fail "missing: verdict not UNKNOWN"
check missing_and_clean 2 'C:\Data\plain.exe' 'C:\no such.exe'
check missing_and_suspicious 1 'C:\no such.exe' 'C:\Data\sub\screen.scr'
got=$(sed -n 's/^Path: //p' "$work/missing_and_suspicious.out")
[ "$got" = $'C:\\no such.exe\nC:\\Data\\sub\\screen.scr' ] || fail "missing_and_suspicious: not in the order given: $got"

# No path at all: the usage, exit 2.
check no_arguments 2
grep -q '^Usage: kelvarotha-check PATH' "$work/no_arguments.out" || fail "no_arguments: no usage line"

# The check's transcript reads back with kelvarotha-report.
cp "$work/folder.out" "$c/folder.txt"
(cd "$c" && wine 'C:\KelvarothaCheck\kelvarotha-report.exe' 'C:\folder.txt') >"$work/report.out" 2>&1
code=$?
[ "$code" -eq 0 ] || fail "report of the check: exit status $code"
for line in 'Programs found: 4' 'CLEAN: 3' 'SUSPICIOUS: 1' 'Transcript: complete' '  C:\Data\sub\screen.scr'; do
    grep -qxF "$line" "$work/report.out" || fail "report of the check lacks '$line'"
done

# Nothing checked was changed.
[ "$(cmp "$samples/cleaner.exe" "$data/sub/screen.scr" && cmp "$dll" "$data/sub/helper.dll" && echo same)" = same ] ||
    fail "a checked file changed"

[ $failures -eq 0 ] && echo "ok kelvarotha-check: outside the roots, .scr, DLL, folder, missing path, exit statuses, report"
[ $failures -eq 0 ]
