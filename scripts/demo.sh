#!/usr/bin/env bash
# The README's main command: installs what is missing, builds the Windows programs, and runs a
# real scan under Wine. The scan runs in a demo Wine prefix (build/demo/prefix) whose
# "C:\Program Files" holds sample programs built from samples/ (one of them rewritten into a
# packed layout), with the scanner and its tools in C:\Kelvarotha as its working folder.
# Prints the scanner's full report with Python, then scans again without Python and shows that
# the packed sample is still judged SUSPICIOUS.
# It builds only what it runs: the programs and the release zip, the python bridge, the stand-in
# that starts a program as a standard user, and natively travesk1 and packer_fixture.
# KELV_BUILD=<folder> uses an existing Windows build instead of installing and building;
# KELV_NATIVE_BUILD=<folder> an existing native build (default build/linux).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ -n "${KELV_BUILD:-}" ]; then
    build=$(cd "$KELV_BUILD" && pwd)
else
    echo "== set-up (scripts/setup.sh packages) and build of what the demo runs"
    bash scripts/setup.sh packages
    build=$root/build/windows
    cmake --preset windows >/dev/null
    # The programs (through the release zip, which holds them all), the python bridge and the
    # stand-in that starts the scan as a standard user; no test program.
    cmake --build --preset windows --target release_zip python_bridge stand_in_tool
fi
bin=$build/bin
[ -f "$bin/kelvarotha.exe" ] || { echo "no kelvarotha.exe in $bin" >&2; exit 1; }
# Native helpers: the fixture tool that rewrites a sample into a packed layout, and the native
# travesk1 that the host's Python runs for Travesk1.py under Wine (a real Windows Python runs
# travesk1.exe instead).
native=${KELV_NATIVE_BUILD:-$root/build/linux}
echo "== native helpers (travesk1, packer_fixture) in $native"
if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$native" --target travesk1 packer_fixture >/dev/null

demo=$root/build/demo
mkdir -p "$demo/samples"
echo "== sample programs from samples/"
samples=()
for name in cleaner plain injector; do
    if [ -f "samples/$name.c" ]; then
        x86_64-w64-mingw32-gcc-posix -O2 -s -o "$demo/samples/$name.exe" "samples/$name.c"
        samples+=("$name")
    fi
done
# The injector deflated into a read+execute section and unpacked at run time with
# VirtualProtect: no writable+executable section, no telling imports left.
"$native/bin/packer_fixture" "$demo/samples/injector.exe" "$demo/samples" injector
cp "$demo/samples/injector-norwx.exe" "$demo/samples/packed.exe"
samples+=(packed)
echo "   built: ${samples[*]:-none}"

echo "== demo Wine prefix (the first run creates it: about 15 s)"
source tests/orchestrator/scan_prefix.sh
kelv_scan_prefix "$demo/prefix"
trap 'wineserver -k 2>/dev/null || true' EXIT
c=$KELV_DRIVE_C
for name in cleaner plain injector packed; do
    rm -rf "$c/Program Files/Demo ${name^}"
done
for name in "${samples[@]}"; do
    mkdir -p "$c/Program Files/Demo ${name^}"
    cp "$demo/samples/$name.exe" "$c/Program Files/Demo ${name^}/$name.exe"
done

# The scanner's working folder: the command interpreter finds the tools here.
work=$c/Kelvarotha
rm -rf "$work" && mkdir -p "$work"
cp "$bin/kelvarotha.exe" "$work/"
present=()
for tool in dorsik.exe travesk2.exe travesk3.exe analyzer.exe card.exe travesk1.exe Travesk1.py; do
    if [ -f "$bin/$tool" ]; then
        cp "$bin/$tool" "$work/"
        present+=("$tool")
    fi
done
# No Windows Python in the prefix: the bridge hands Travesk1.py to the host's Python 3, which
# runs the native travesk1 beside the script. The scan looks for python along PATH only, so the
# folder goes on it (Wine puts WINEPATH in front of PATH).
if [ -f "$build/python_bridge/python.exe" ] && command -v python3 >/dev/null; then
    cp "$build/python_bridge/python.exe" "$work/"
    cp "$native/bin/travesk1" "$work/travesk1"
    present+=("python.exe (bridge to the host's Python 3)")
fi
echo "   tools in C:\\Kelvarotha: ${present[*]:-none}"
# Wine gives every program an elevated administrator's token, and an elevated scan starts no
# python that a non-administrator can change (under Wine every file belongs to the user): the
# demo scans as the standard user, through the tests' stand-in that starts a program with the
# limited half of the token.
run_scan=(wine kelvarotha.exe)
if [ -f "$bin/stand_in_tool.exe" ]; then
    mkdir -p "$c/KelvarothaRun"
    cp "$bin/stand_in_tool.exe" "$c/KelvarothaRun/as_standard_user.exe"
    run_scan=(wine 'C:\KelvarothaRun\as_standard_user.exe' 'C:\Kelvarotha\kelvarotha.exe')
fi
export WINEPATH='C:\Kelvarotha'
echo "== wine kelvarotha.exe (in C:\\Kelvarotha), with Python"
echo
cd "$work"
"${run_scan[@]}" | tee "$demo/scan-python.txt"

echo
echo "== the same scan without Python (python.exe removed: Travesk1 is not started)"
rm -f "$work/python.exe" "$work/travesk1"
"${run_scan[@]}" >"$demo/scan-no-python.txt"
# The packed sample's block from the second scan.
awk '/^Application: packed.exe$/ { show = 1 } show { print } show && $0 == "================================" { exit }' \
    "$demo/scan-no-python.txt"
echo
# value SCAN NAME LABEL: the value of LABEL= in the block of the program NAME.exe.
value() {
    awk -v app="Application: $2.exe" -v label="$3=" '$0 == app { on = 1 }
        on && index($0, label) == 1 { print substr($0, length(label) + 1); exit }' "$1"
}
echo "== findings                 Travesk1 with Python   verdict with Python   without Python"
for name in "${samples[@]}"; do
    printf '   %-24s %-22s %-21s %s\n' "$name.exe" "$(value "$demo/scan-python.txt" "$name" Travesk1)" \
        "$(value "$demo/scan-python.txt" "$name" FINAL_VERDICT)" \
        "$(value "$demo/scan-no-python.txt" "$name" FINAL_VERDICT)"
done
