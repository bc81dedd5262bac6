#!/usr/bin/env bash
# Whole scans under Wine of programs whose capabilities lie outside their own import table:
#   carried_scan.sh TOOLS BRIDGE_DIR SAMPLES_DIR WORKDIR [NATIVE_BIN]
# TOOLS is the build's bin/, SAMPLES_DIR holds the built cleaner.exe and plain.exe, NATIVE_BIN a
# native build's travesk1 (for Travesk1.py through the bridge). Built here from samples/:
#  - dropper.exe: RCDATA 101 holds cleaner.exe compressed with zlib; SUSPICIOUS;
#  - Helper App\app.exe: imports only helper.dll!Run, and helper.dll beside it imports the
#    cleaner's functions; SUSPICIOUS (Wine shows the loader takes that helper.dll: exit 42);
#  - an NSIS installer (makensis, zlib) carrying cleaner.exe; SUSPICIOUS;
#  - the innocent twins, CLEAN: the same program beside an ordinary helper.dll, and the same
#    installer carrying plain.exe.
# Each scan runs with Python (the bridge) and without it; no scanned file may change.
set -u
tools=$(realpath "$1") bridge=$(realpath "$2") samples=$(realpath "$3") work=$4
native=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/wine-env.sh"
rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(realpath "$work")
src=$here/../../samples
cc=x86_64-w64-mingw32-gcc-posix
windres=x86_64-w64-mingw32-windres
status=0
fail() { echo "FAIL: $*"; status=1; }

for tool in "$cc" "$windres" python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
for f in cleaner.exe plain.exe; do
    [ -f "$samples/$f" ] || { echo "FAIL: sample $samples/$f not built"; exit 1; }
done
standard=$(dirname "$bridge")/bin/stand_in_tool.exe
[ -f "$standard" ] || { echo "FAIL: no $standard (the test stand-in) built"; exit 1; }

# The samples.
build=$work/build
mkdir -p "$build/helper-app" "$build/plain-app"
python3 -c 'import sys, zlib; open(sys.argv[2], "wb").write(zlib.compress(open(sys.argv[1], "rb").read(), 9))' \
    "$samples/cleaner.exe" "$build/cleaner.z" || exit 1
printf '101 RCDATA "%s"\n' "$build/cleaner.z" >"$build/dropper.rc"
"$windres" "$build/dropper.rc" -O coff -o "$build/dropper.res" &&
    "$cc" -O2 -s -o "$build/dropper.exe" "$src/dropper.c" "$build/dropper.res" || exit 1
for kind in helper-app plain-app; do
    flags=""
    [ "$kind" = helper-app ] && flags=-DKELV_CLEANER
    "$cc" -O2 -s -shared $flags -o "$build/$kind/helper.dll" "$src/folder_helper.c" -ladvapi32 &&
        "$cc" -O2 -s -o "$build/$kind/app.exe" "$src/folder_app.c" "$build/$kind/helper.dll" || exit 1
done
installer=""
if command -v makensis >/dev/null; then
    cp "$samples/plain.exe" "$samples/cleaner.exe" "$build/"
    for kind in plain cleaner; do
        cat >"$build/$kind.nsi" <<NSI
Name "$kind"
OutFile "${kind}_setup.exe"
InstallDir "\$PROGRAMFILES64\\$kind"
RequestExecutionLevel user
SetCompressor zlib
Section
  SetOutPath \$INSTDIR
  File "$kind.exe"
SectionEnd
NSI
        (cd "$build" && makensis -V1 "$kind.nsi") || exit 1
    done
    installer=$build/plain_setup.exe
else
    echo "note: no makensis (Debian's nsis): the installer twin is left out"
fi

kelv_wine_prefix "$work/prefix"
drive_c=$WINEPREFIX/drive_c
staged=$drive_c/KelvarothaScan
mkdir -p "$staged" "$drive_c/KelvarothaRun"
cp "$standard" "$drive_c/KelvarothaRun/as_standard_user.exe"
cp "$tools"/kelvarotha.exe "$tools"/dorsik.exe "$tools"/travesk2.exe "$tools"/travesk3.exe \
    "$tools"/card.exe "$tools"/analyzer.exe "$tools"/travesk1.exe "$tools"/Travesk1.py "$staged/"
t1_python=UNKNOWN
if [ -n "$native" ] && [ -x "$native/travesk1" ]; then
    cp "$native/travesk1" "$staged/travesk1"
    t1_python=CLEAN
else
    echo "note: no native travesk1 in '${native}': Travesk1.py answers UNKNOWN"
fi

# Scan roots with nothing but these samples.
while IFS= read -r -d '' link; do
    rm -f "$link" && mkdir -p "$link"
done < <(find "$drive_c/users" -type l -print0)
mkdir -p "$drive_c/Program Files" "$drive_c/Program Files (x86)"
find "$drive_c/Program Files" "$drive_c/Program Files (x86)" "$drive_c/users" -iname '*.exe' -delete
pf=$drive_c/Program\ Files
mkdir -p "$pf/Dropper" "$pf/Helper App" "$pf/Plain App"
cp "$build/dropper.exe" "$pf/Dropper/dropper.exe"
cp "$build/helper-app/app.exe" "$build/helper-app/helper.dll" "$pf/Helper App/"
cp "$build/plain-app/app.exe" "$build/plain-app/helper.dll" "$pf/Plain App/"
programs=3
if [ -n "$installer" ]; then
    mkdir -p "$pf/Plain Setup" "$pf/Cleaner Setup"
    cp "$installer" "$pf/Plain Setup/plain_setup.exe"
    cp "$build/cleaner_setup.exe" "$pf/Cleaner Setup/cleaner_setup.exe"
    programs=5
fi
sums() { (cd "$drive_c" && find "Program Files" -type f -exec sha256sum {} + | sort); }
before=$(sums)

# The techniques work: the dropper finds its resource, and each app gets 42 from the helper.dll
# of its own folder (started from another folder, so only the program's folder can supply it).
for exe in 'Dropper\dropper.exe' 'Helper App\app.exe' 'Plain App\app.exe'; do
    (cd "$work" && wine "C:\\Program Files\\$exe" >/dev/null 2>&1 </dev/null)
    code=$?
    if [ "$code" -eq 42 ]; then
        echo "ok $exe under Wine: exit 42"
    else
        fail "$exe under Wine: exit $code (want 42)"
    fi
done
wineserver -k 2>/dev/null

# block SCAN PATH_SUFFIX: the report block of the program whose path ends so (the suffix goes
# through the environment: awk -v would read "\a" of "\app.exe" as an escape).
block() {
    suffix=$2 awk '
        BEGIN { suffix = ENVIRON["suffix"] }
        index($0, "Path: ") == 1 { current = (substr($0, length($0) - length(suffix) + 1) == suffix) }
        index($0, "Application: ") == 1 { current = 0 }
        current { print }' "$1"
}
expect() {  # expect SCAN PATH_SUFFIX LABEL VALUE
    local got
    got=$(block "$1" "$2" | awk -v label="$3=" 'index($0, label) == 1 { print substr($0, length(label) + 1); exit }')
    if [ "$got" = "$4" ]; then
        echo "ok $(basename "$1" .txt) $2 $3=$got"
    else
        fail "$(basename "$1" .txt) $2: want $3=$4, got '$got'"
    fi
}
expect_text() {  # expect_text SCAN PATH_SUFFIX TEXT: the block holds TEXT
    if block "$1" "$2" | grep -qF -- "$3"; then
        echo "ok $(basename "$1" .txt) $2 names: $3"
    else
        fail "$(basename "$1" .txt) $2: the report does not say '$3'"
    fi
}

export WINEPATH
WINEPATH=$(winepath -w "$bridge" 2>/dev/null)
for mode in python no-python; do
    scan=$work/scan-$mode.txt
    t1=$t1_python
    if [ "$mode" = no-python ]; then
        WINEPATH=""
        t1=UNKNOWN
    fi
    (cd "$drive_c" && wine 'C:\KelvarothaRun\as_standard_user.exe' 'C:\KelvarothaScan\kelvarotha.exe') >"$scan" 2>"$work/scan-$mode.err" <&-
    code=$?
    wineserver -k 2>/dev/null
    [ "$code" -eq 0 ] || fail "$mode: kelvarotha exit status $code"
    expect "$scan" '\Dropper\dropper.exe' Travesk1 "$t1"
    expect "$scan" '\Dropper\dropper.exe' Dorsik NOT_DETECTED
    expect "$scan" '\Dropper\dropper.exe' FINAL_VERDICT SUSPICIOUS
    expect_text "$scan" '\Dropper\dropper.exe' \
        'RCDATA 101, zlib: process enumeration, termination, file cleanup, service control'
    expect "$scan" '\Helper App\app.exe' Dorsik NOT_DETECTED
    expect "$scan" '\Helper App\app.exe' FINAL_VERDICT SUSPICIOUS
    expect_text "$scan" '\Helper App\app.exe' \
        "helper.dll in the program's folder: process enumeration, termination, file cleanup, service control"
    expect "$scan" '\Plain App\app.exe' FINAL_VERDICT CLEAN
    if [ -n "$installer" ]; then
        expect "$scan" '\Plain Setup\plain_setup.exe' FINAL_VERDICT CLEAN
        expect "$scan" '\Cleaner Setup\cleaner_setup.exe' FINAL_VERDICT SUSPICIOUS
        expect_text "$scan" '\Cleaner Setup\cleaner_setup.exe' \
            'NSIS installer file 1, deflate: process enumeration, termination, file cleanup, service control'
    fi
    [ "$(grep -c '^FINAL_VERDICT=' "$scan")" -eq $programs ] ||
        fail "$mode: want exactly $programs programs analyzed"
    if [ $status -ne 0 ]; then
        echo "--- scan report ($mode)"; cat "$scan"; echo "--- standard error"; cat "$work/scan-$mode.err"
    fi
done
after=$(sums)
[ "$before" = "$after" ] || fail "a scanned file changed"
exit $status
