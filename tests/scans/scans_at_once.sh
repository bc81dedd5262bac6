#!/usr/bin/env bash
# Two whole scans at once under Wine, in one prefix and one current folder, with the real
# companions (Travesk1.py through the python bridge, card, analyzer), over many copies of the
# sample programs: every tool run of both scans must bring its finding.
#   scans_at_once.sh TOOLS BRIDGE_DIR SAMPLES_DIR WORKDIR NATIVE_BIN [PROGRAMS]
# TOOLS is the build's bin/, NATIVE_BIN a native build's bin/ with travesk1, travesk2, travesk3
# and dorsik. PROGRAMS (default 168) copies of plain.exe and cleaner.exe, taken in turn, lie in
# the scan roots; each scan runs six tools per program (Travesk1, Travesk2, Travesk3, card,
# dorsik, analyzer), so the default is 2 x 168 x 6 = 2,016 tool runs.
# The expected findings come from outside the scan: the native analyzers run on the same
# sample files without Wine, card's UNSIGNED (the samples carry no signature), and the verdicts
# the samples are built to get (plain CLEAN, the cleaner pattern SUSPICIOUS). The script prints
# the number of tool runs, the findings lost and the time the two scans took.
set -u
tools=$(realpath "$1") bridge=$(realpath "$2") samples=$(realpath "$3") work=$4
native=$(realpath "$5") programs=${6:-168}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../orchestrator/scan_prefix.sh"

for f in kelvarotha.exe dorsik.exe travesk2.exe travesk3.exe card.exe analyzer.exe Travesk1.py; do
    [ -f "$tools/$f" ] || { echo "FAIL: $tools/$f is not built"; exit 1; }
done
for f in travesk1 travesk2 travesk3 dorsik; do
    [ -x "$native/$f" ] || { echo "FAIL: $native/$f is not built (build the linux preset)"; exit 1; }
done
for f in plain cleaner; do
    [ -f "$samples/$f.exe" ] || { echo "FAIL: sample $samples/$f.exe is not built"; exit 1; }
done
[ -f "$bridge/python.exe" ] || { echo "FAIL: no python bridge in $bridge"; exit 1; }
command -v python3 >/dev/null || { echo "FAIL: the bridge needs the host's python3"; exit 1; }

rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(realpath "$work")
kelv_scan_prefix "$work/prefix" || exit 1
trap 'wineserver -k 2>/dev/null' EXIT
c=$KELV_DRIVE_C

# The scanner's folder: the tools, the bridge (found along PATH) and, for the host's Python,
# the native travesk1 beside Travesk1.py.
staged=$c/KelvarothaScan
mkdir -p "$staged" "$c/KelvarothaRun"
# Wine gives every program an elevated token, and an elevated scan starts no python that a
# non-administrator can change: the scans run as the standard user (the limited half of the
# token), through the test stand-in.
standard=$(dirname "$bridge")/bin/stand_in_tool.exe
[ -f "$standard" ] || { echo "FAIL: no $standard (the test stand-in) built"; exit 1; }
cp "$standard" "$c/KelvarothaRun/as_standard_user.exe"
cp "$tools"/kelvarotha.exe "$tools"/dorsik.exe "$tools"/travesk2.exe "$tools"/travesk3.exe \
    "$tools"/card.exe "$tools"/analyzer.exe "$tools"/Travesk1.py "$bridge/python.exe" "$staged/"
cp "$native/travesk1" "$staged/travesk1"
export WINEPATH='C:\KelvarothaScan'
# Each bridge run appends what it passed on to this log: a lost Travesk1 finding shows what the
# run printed.
bridge_log=$c/KelvarothaRun/bridge.log
export KELV_BRIDGE_LOG='C:\KelvarothaRun\bridge.log'

# What each sample must get, line by line as the scan prints it.
expected_block() {  # SAMPLE_FILE KIND
    local verdict
    case $2 in
        plain) verdict=CLEAN ;;
        cleaner) verdict=SUSPICIOUS ;;
    esac
    echo "Travesk1=$("$native/travesk1" "$1" | kelv_read_finding "")"
    echo "Travesk2=$("$native/travesk2" "$1" | kelv_read_finding "")"
    echo "Travesk3=$("$native/travesk3" "$1" | kelv_read_finding "")"
    echo "Signature=UNSIGNED"
    echo "Dorsik=$("$native/dorsik" "$1" | kelv_read_finding DORSIK_RESULT=)"
    echo "FINAL_VERDICT=$verdict"
}
kinds=(plain cleaner)
for kind in "${kinds[@]}"; do
    expected_block "$samples/$kind.exe" "$kind" >"$work/$kind.expected"
done
grep -qE '=(UNKNOWN|ERROR|NO_RESULT)$' "$work"/*.expected &&
    { echo "FAIL: the native analyzers give no finding for a sample:"; cat "$work"/*.expected; exit 1; }

# The programs: one folder each in Program Files, the kinds in turn.
for ((i = 1; i <= programs; i++)); do
    kind=${kinds[$(((i - 1) % ${#kinds[@]}))]}
    name=$(printf '%s%03d' "$kind" "$i")
    mkdir -p "$c/Program Files/Set $name"
    cp "$samples/$kind.exe" "$c/Program Files/Set $name/$name.exe"
done

# Both scans start together from C:\ and write their reports into files of their own.
start=$(date +%s)
pids=()
for scan in 1 2; do
    (cd "$c" && wine 'C:\KelvarothaRun\as_standard_user.exe' 'C:\KelvarothaScan\kelvarotha.exe' \
        >"$work/scan$scan.txt" \
        2>"$work/scan$scan.err" </dev/null
    echo $? >"$work/scan$scan.status") &
    pids+=($!)
done
wait "${pids[@]}"
seconds=$(($(date +%s) - start))

status=0
fail() {
    echo "FAIL: $*"
    status=1
}
runs=0
lost=0
for scan in 1 2; do
    out=$work/scan$scan.txt
    [ "$(cat "$work/scan$scan.status")" = 0 ] || fail "scan $scan: exit status $(cat "$work/scan$scan.status")"
    err=$(kelv_wine_stderr "$work/scan$scan.err")
    [ -n "$err" ] && fail "scan $scan: standard error: $(head -c 300 <<<"$err")"
    # Each program's block as "name<TAB>line" for the six finding lines.
    awk -F'\t' '
        /^Application: / { app = substr($0, 14); sub(/\.exe$/, "", app) }
        /^(Travesk[123]|Signature|Dorsik|FINAL_VERDICT)=/ { print app "\t" $0 }' "$out" >"$work/scan$scan.findings"
    blocks=$(grep -c '^FINAL_VERDICT=' "$out")
    [ "$blocks" -eq "$programs" ] || fail "scan $scan: $blocks programs analyzed, want $programs"
    for ((i = 1; i <= programs; i++)); do
        kind=${kinds[$(((i - 1) % ${#kinds[@]}))]}
        name=$(printf '%s%03d' "$kind" "$i")
        got=$(awk -F'\t' -v app="$name" '$1 == app { print $2 }' "$work/scan$scan.findings")
        want=$(cat "$work/$kind.expected")
        runs=$((runs + 6))
        if [ "$got" != "$want" ]; then
            missing=$(diff <(echo "$want") <(echo "$got") | grep -c '^<')
            lost=$((lost + missing))
            fail "scan $scan, $name: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | tr '\n' ' ')"
            echo "  the bridge's runs for $name (both scans):"
            grep -F "$name.exe]" "$bridge_log" | sed 's/^/    /'
        fi
    done
done
echo "two scans at once: $runs tool runs over $programs programs each, $lost findings lost," \
    "${seconds} s"
[ -z "$(find "$c" -name 'pyb*' -print -quit)" ] || fail "the python bridge left temporary files"
exit $status
