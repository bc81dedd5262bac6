#!/usr/bin/env bash
# The README's main command: installs what is missing, builds the Windows programs, and runs a
# real scan under Wine. The scan runs in a demo Wine prefix (build/demo/prefix) whose
# "C:\Program Files" holds sample programs built from samples/, with the scanner and its tools
# in C:\Kelvarotha as its working folder. Prints the scanner's full report.
# KELV_BUILD=<folder> uses an existing Windows build instead of installing and building.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ -n "${KELV_BUILD:-}" ]; then
    build=$(cd "$KELV_BUILD" && pwd)
else
    echo "== set-up and build (scripts/setup.sh windows)"
    bash scripts/setup.sh windows
    build=$root/build/windows
fi
bin=$build/bin
[ -f "$bin/kelvarotha.exe" ] || { echo "no kelvarotha.exe in $bin" >&2; exit 1; }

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
echo "   built: ${samples[*]:-none}"

echo "== demo Wine prefix (the first run creates it: about 15 s)"
source tests/orchestrator/scan_prefix.sh
kelv_scan_prefix "$demo/prefix"
trap 'wineserver -k 2>/dev/null || true' EXIT
c=$KELV_DRIVE_C
for name in cleaner plain injector; do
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
for tool in dorsik.exe travesk2.exe travesk3.exe analyzer.exe card.exe Travesk1.py; do
    if [ -f "$bin/$tool" ]; then
        cp "$bin/$tool" "$work/"
        present+=("$tool")
    fi
done
# No Windows Python in the prefix: the bridge hands Travesk1.py to the host's Python 3.
if [ -f "$build/python_bridge/python.exe" ] && command -v python3 >/dev/null; then
    cp "$build/python_bridge/python.exe" "$work/"
    present+=("python.exe (bridge to the host's Python 3)")
fi
echo "   tools in C:\\Kelvarotha: ${present[*]:-none}"
echo "== wine kelvarotha.exe (in C:\\Kelvarotha)"
echo
cd "$work"
wine kelvarotha.exe
