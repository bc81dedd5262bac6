#!/usr/bin/env bash
# Whole scans under Wine with the real companions (analyzer, card, Travesk1.py run through the
# python bridge) in a fresh private prefix whose scan roots hold only a few samples:
#   companions_scan.sh TOOLS BRIDGE_DIR SAMPLES_DIR WORKDIR [NATIVE_BIN]
# TOOLS is the folder holding the programs (the build's bin/) or a release zip, which is then
# unpacked into C:\ of the prefix; the scan runs a copy of the tools in C:\KelvarothaScan, started
# from C:\ as its current folder (the tools come from the scanner's own folder). The sample
# whose imports show the cleaner pattern must be judged SUSPICIOUS and the plain one CLEAN, and
# neither may change. The scan runs twice: with Python (the bridge) and without it.
# Before the scans, the delay-loaded cleaners (linked by GNU ld and, when built, by lld) are
# shown to bind their service functions through the delay-load helper: ADVAPI32 is not in their
# import tables, and each exits with 42 under Wine only while its OpenSCManagerA name is intact.
# NATIVE_BIN, when it holds a native build's travesk1 and packer_fixture, supplies what the
# host's Python runs for Travesk1.py (a Linux program: the bridge hands the script to the host),
# and a packed injector without any writable+executable section, which must be SUSPICIOUS in
# both scans.
set -u
tools=$(realpath "$1") bridge=$(realpath "$2") samples=$(realpath "$3") work=$4
native=${5:-}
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
for f in kelvarotha.exe dorsik.exe travesk2.exe travesk3.exe card.exe analyzer.exe travesk1.exe \
    Travesk1.py; do
    [ -f "$tools/$f" ] || missing="$missing $f"
done
if [ -n "$missing" ]; then
    echo "FAIL: missing from $tools:$missing (is every program built?)"
    exit 1
fi
evasive="sdk_cleaner lookup_cleaner joined_names core_cleaner delay_cleaner"
delay_kinds=delay_cleaner
if [ -f "$samples/delay_table_cleaner.exe" ]; then
    delay_kinds="delay_cleaner delay_table_cleaner"
    evasive="$evasive delay_table_cleaner"
else
    echo "note: no delay_table_cleaner.exe (clang, ld.lld or llvm-dlltool missing): left out"
fi
# Cleaners made of commands in each form (and shadow-copy removal), and a program that runs
# cmd /c dir: see samples/.
commanders="command_cleaner command_cleaner_wide command_cleaner_split powershell_cleaner"
commanders="$commanders batch_cleaner recovery_remover"
for f in cleaner.exe plain.exe dir_lister.exe $(printf '%s.exe ' $evasive $commanders); do
    [ -f "$samples/$f" ] || { echo "FAIL: sample $samples/$f not built"; exit 1; }
done
[ -f "$bridge/python.exe" ] || { echo "FAIL: no python bridge in $bridge"; exit 1; }
# Wine hands every program an elevated administrator's token, and an elevated scan starts no
# python that a non-administrator can change (under Wine every file belongs to the user). The
# scans therefore run as the standard user, through the test stand-in that starts a program
# with the limited half of the token.
standard=$(dirname "$bridge")/bin/stand_in_tool.exe
[ -f "$standard" ] || { echo "FAIL: no $standard (the test stand-in) built"; exit 1; }
# The scan's folder: a copy of the tools (and, for the host's Python, the native travesk1).
staged=$drive_c/KelvarothaScan
mkdir -p "$staged" "$drive_c/KelvarothaRun"
cp "$standard" "$drive_c/KelvarothaRun/as_standard_user.exe"
cp "$tools"/kelvarotha.exe "$tools"/dorsik.exe "$tools"/travesk2.exe "$tools"/travesk3.exe \
    "$tools"/card.exe "$tools"/analyzer.exe "$tools"/travesk1.exe "$tools"/Travesk1.py "$staged/"
packed=""
if [ -n "$native" ] && [ -x "$native/travesk1" ] && [ -x "$native/packer_fixture" ] &&
    command -v x86_64-w64-mingw32-gcc-posix >/dev/null; then
    cp "$native/travesk1" "$staged/travesk1"
    x86_64-w64-mingw32-gcc-posix -O2 -s -o "$work/injector.exe" \
        "$(dirname "$0")/../../samples/injector.c" &&
        "$native/packer_fixture" "$work/injector.exe" "$work" injector && packed=$work/injector-norwx.exe
else
    echo "note: no native travesk1 and packer_fixture in '${native}': Travesk1.py answers UNKNOWN" \
        "and the packed sample is left out"
fi
tools=$staged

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
for kind in $evasive $commanders; do
    cp "$samples/$kind.exe" "$drive_c/users/$user/Downloads/$kind.exe"
done
mkdir -p "$drive_c/Program Files/Dir Tool"
cp "$samples/dir_lister.exe" "$drive_c/Program Files/Dir Tool/dir_lister.exe"
if [ -n "$packed" ]; then
    mkdir -p "$drive_c/Program Files/Packed Tool"
    cp "$packed" "$drive_c/Program Files/Packed Tool/packed.exe"
fi
sums() { (cd "$drive_c" && find "Program Files" "users/$user/Downloads" -name '*.exe' -exec sha256sum {} + | sort); }
before=$(sums)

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

# The delay-loaded cleaners: ADVAPI32 only in their delay-load data, and the helper binds from
# it. delay_cleaner.exe is linked by GNU ld, which leaves data directory 13 empty for dlltool's
# delay-import records (the program's own code hands the helper its record, so nothing needs
# the entry); delay_table_cleaner.exe, linked by lld, has its table there.
declare -A delay_directory=()
objdump=$(command -v x86_64-w64-mingw32-objdump || true)
for kind in $delay_kinds; do
    delayed=$samples/$kind.exe
    delay_directory[$kind]=unknown
    if [ -n "$objdump" ]; then
        headers=$("$objdump" -p "$delayed")
        if grep -qi 'DLL Name: ADVAPI32' <<<"$headers"; then
            fail "$kind.exe: ADVAPI32 is in the ordinary import table"
        else
            echo "ok $kind.exe: ADVAPI32 is not in the ordinary import table"
        fi
        entry=$(awk '/Delay Import Directory/ { print $3; exit }' <<<"$headers")
        delay_directory[$kind]=empty
        [ -n "$entry" ] && [ $((16#$entry)) -ne 0 ] && delay_directory[$kind]=set
        echo "note: $kind.exe's delay-import directory entry is ${delay_directory[$kind]}"
    else
        echo "note: no x86_64-w64-mingw32-objdump: $kind.exe's tables are not checked"
    fi
    (cd "$work" && wine "$delayed" >/dev/null 2>&1 </dev/null)
    code=$?
    # The name the helper binds, spoiled where the file first holds it (the delay name table's
    # hint/name entry; the symbol table's copies come later): the call must not bind any more.
    python3 - "$delayed" "$work/delay_spoiled.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"OpenSCManagerA\0")
data[at + 13] = ord("X")
open(sys.argv[2], "wb").write(data)
PY
    (cd "$work" && wine "$work/delay_spoiled.exe" >/dev/null 2>&1 </dev/null)
    spoiled=$?
    wineserver -k 2>/dev/null
    if [ "$code" -ne 42 ] || [ "$spoiled" -eq 42 ]; then
        fail "$kind.exe under Wine: exit $code (want 42), spoiled name: exit $spoiled (want other)"
    else
        echo "ok $kind.exe binds OpenSCManagerA through its delay-load helper (exit 42)"
    fi
done
[ "${delay_directory[delay_table_cleaner]:-set}" != empty ] ||
    fail "delay_table_cleaner.exe: lld left the delay-import directory entry empty"

# finding SCAN PATH_SUFFIX LABEL: the value of LABEL= in the block of the program whose path ends so.
finding() {
    # Through the environment: awk would read "\b" or "\r" in a -v value as an escape.
    SUFFIX=$2 LABEL=$3= awk 'BEGIN { suffix = ENVIRON["SUFFIX"]; label = ENVIRON["LABEL"] }
        index($0, "Path: ") == 1 { current = (substr($0, length($0) - length(suffix) + 1) == suffix) }
        current && index($0, label) == 1 { print substr($0, length(label) + 1); exit }' "$1"
}
expect() {  # expect SCAN PATH_SUFFIX LABEL VALUE
    local got
    got=$(finding "$1" "$2" "$3")
    if [ "$got" = "$4" ]; then
        echo "ok $(basename "$1" .txt) $2 $3=$got"
    else
        fail "$(basename "$1" .txt) $2: want $3=$4, got '$got'"
    fi
}

for mode in python no-python; do
    scan=$work/scan-$mode.txt
    if [ "$mode" = no-python ]; then
        WINEPATH=""  # no python along PATH: Travesk1 is not started
    fi
    # Standard input closed, as a CI runner may start us: the bridge must still give Python one.
    (cd "$drive_c" && wine 'C:\KelvarothaRun\as_standard_user.exe' 'C:\KelvarothaScan\kelvarotha.exe') >"$scan" 2>"$work/scan-$mode.err" <&-
    code=$?
    wineserver -k 2>/dev/null
    [ "$code" -eq 0 ] || fail "$mode: kelvarotha exit status $code"

    if [ "$mode" = python ] && [ -n "$packed" ]; then
        t1=CLEAN
    else
        t1=UNKNOWN
    fi
    expect "$scan" '\Plain Tool\plain.exe' Travesk1 "$t1"
    expect "$scan" '\Plain Tool\plain.exe' Signature UNSIGNED
    expect "$scan" '\Plain Tool\plain.exe' Dorsik NOT_DETECTED
    expect "$scan" '\Plain Tool\plain.exe' FINAL_VERDICT CLEAN
    expect "$scan" '\Downloads\cleaner.exe' Travesk1 "$t1"
    expect "$scan" '\Downloads\cleaner.exe' Dorsik POSSIBLE_CLEANER
    expect "$scan" '\Downloads\cleaner.exe' FINAL_VERDICT SUSPICIOUS
    # Imported under today's SDK names, looked up by name, joined by separators or kept as
    # UTF-16 text: each is still seen. A cleaner without the service API is not CLEAN.
    expect "$scan" '\Downloads\sdk_cleaner.exe' Dorsik POSSIBLE_CLEANER
    for kind in sdk_cleaner lookup_cleaner joined_names; do
        expect "$scan" "\\Downloads\\$kind.exe" FINAL_VERDICT SUSPICIOUS
    done
    expect "$scan" '\Downloads\core_cleaner.exe' Dorsik POSSIBLE_CLEANUP_CAPABILITY
    expect "$scan" '\Downloads\core_cleaner.exe' FINAL_VERDICT UNKNOWN
    # Delay-loaded service functions: dorsik sees them when the delay-import directory is set,
    # and otherwise only the cleaner's core; the analyzer also takes the names the helper looks
    # up (GetProcAddress is imported for it), so the program is SUSPICIOUS either way.
    for kind in $delay_kinds; do
        case ${delay_directory[$kind]} in
            set) expect "$scan" "\\Downloads\\$kind.exe" Dorsik POSSIBLE_CLEANER ;;
            empty) expect "$scan" "\\Downloads\\$kind.exe" Dorsik POSSIBLE_CLEANUP_CAPABILITY ;;
        esac
        expect "$scan" "\\Downloads\\$kind.exe" FINAL_VERDICT SUSPICIOUS
    done
    # Commands a program can start count as the functions they stand for.
    for kind in $commanders; do
        expect "$scan" "\\Downloads\\$kind.exe" Dorsik NOT_DETECTED
        expect "$scan" "\\Downloads\\$kind.exe" FINAL_VERDICT SUSPICIOUS
    done
    expect "$scan" '\Dir Tool\dir_lister.exe' FINAL_VERDICT CLEAN
    programs=$((7 + $(wc -w <<<"$delay_kinds") + $(wc -w <<<"$commanders")))
    if [ -n "$packed" ]; then
        programs=$((programs + 1))
        [ "$mode" = python ] && expect "$scan" '\Packed Tool\packed.exe' Travesk1 SUSPICIOUS
        expect "$scan" '\Packed Tool\packed.exe' Travesk3 CLEAN
        expect "$scan" '\Packed Tool\packed.exe' FINAL_VERDICT SUSPICIOUS
    fi
    [ "$(grep -c '^FINAL_VERDICT=' "$scan")" -eq $programs ] ||
        fail "$mode: want exactly $programs programs analyzed"
    grep -q '^Decision: ' "$scan" || fail "$mode: the analyzer's explanation is not in the report"
    if [ "$mode" = no-python ]; then
        grep -q "the analyzer's own packer check" "$scan" ||
            fail "no-python: the analyzer did not run the packer check itself"
    fi
    if [ $status -ne 0 ]; then
        echo "--- scan report ($mode)"; cat "$scan"; echo "--- standard error"; cat "$work/scan-$mode.err"
    fi
done
after=$(sums)
[ "$before" = "$after" ] || fail "a scanned program changed"
[ -z "$(find "$drive_c" -name Kelvarotha_result.tmp)" ] || fail "a capture file was made"
exit $status
