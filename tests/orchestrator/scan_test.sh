#!/usr/bin/env bash
# scan_test.sh BIN WORK NATIVE_BIN: runs the real kelvarotha.exe under Wine in a private prefix
# (kept in WORK and reused) whose scan roots hold a fixed set of files, from its install folder
# "C:\Program Files\Kelvarotha" with the real analyzers from BIN and stand-ins for python, card
# and analyzer, and compares its whole standard output with the expected transcript. The
# expected findings of our analyzers come from their native builds in NATIVE_BIN, run on the
# same files without Wine or the command interpreter. Three runs: all roots, no
# "Program Files (x86)", and two suspicious programs running during the scan, one started from a
# path past MAX_PATH and one through a folder link.
set -uo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
native=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/scan_prefix.sh"
kelv_scan_prefix "$work/prefix" || exit 1
c=$KELV_DRIVE_C
user=$KELV_USER
failures=0
runs_passed=0
runs_failed=0
trap 'wineserver -k 2>/dev/null' EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for tool in dorsik travesk2 travesk3; do
    if [ ! -x "$native/$tool" ] || [ ! -f "$bin/$tool.exe" ]; then
        echo "FAIL: $tool is not built (native: $native/$tool, Windows: $bin/$tool.exe);" \
            "build the linux and windows presets first"
        exit 1
    fi
done

# The scanned files, listed in the order Wine lists each folder (case-insensitive, non-ASCII
# last). Program Files keeps Wine's own folders, emptied of programs.
pf="$c/Program Files"
px="$c/Program Files (x86)"
home="$c/users/$user"
long=Long
for letter in a b c d e f; do long=$long/$(printf '%45s' '' | tr ' ' "$letter"); done
rm -rf "$pf/Vendor" "$pf/Big Suite" "$pf/Kelvarotha" "$px" "$home/Apps" "$home/Tools" \
    "$home/ToolsLink" "$home/Downloads" "$home/Long" "$c/scan"
mkdir -p "$pf/Vendor/x.exe" "$pf/Big Suite" "$px/Old" "$home/Apps" "$home/Tools" \
    "$home/Downloads" "$home/$long"

# The install folder: the orchestrator, our analyzers, the stand-ins. Named like components,
# these get the short block; the python stand-in is an ordinary program.
scan=$pf/Kelvarotha
mkdir -p "$scan"
cp "$bin/kelvarotha.exe" "$bin/dorsik.exe" "$bin/travesk2.exe" "$bin/travesk3.exe" "$scan/"
for tool in python card analyzer; do
    cp "$bin/stand_in_tool.exe" "$scan/$tool.exe"
done
echo "# the python stand-in does not read the script" >"$scan/Travesk1.py"

pe=$bin/stand_in_tool.exe
cp "$pe" "$pf/Vendor/Tool.EXE"
cp "$pe" "$pf/Vendor/x.exe/Inner.Exe"
for other in setup.exe.bak setupexe .exe; do cp "$pe" "$pf/Vendor/$other"; done
: >"$pf/Big Suite/empty.exe"
cp "$pe" "$pf/Big Suite/My App.exe"
cp "$pe" "$px/Old/%USERNAME% 100%x%.exe"
cp "$pe" "$px/Old/legacy.exe"
cp "$pe" "$home/Apps/a&b^c!d! (1);,=.exe"
cp "$pe" "$home/Apps/Ünïcödé İstanbul 日本.exe"
cp "$bin/dorsik.exe" "$home/Downloads/dorsik.exe"
cp "$pe" "$home/$long/evil_deep.exe"
cp "$pe" "$home/Tools/Analyzer.EXE"
cp "$pe" "$home/Tools/evil_dropper.exe"
# A link to the Tools folder: not walked, but a program started through it is the same file.
ln -s Tools "$home/ToolsLink"

programs_pf=("Big Suite/empty.exe" "Big Suite/My App.exe" Kelvarotha/analyzer.exe
    Kelvarotha/card.exe Kelvarotha/dorsik.exe Kelvarotha/kelvarotha.exe Kelvarotha/python.exe
    Kelvarotha/travesk2.exe Kelvarotha/travesk3.exe "Vendor/Tool.EXE" "Vendor/x.exe/Inner.Exe")
programs_px=("Old/%USERNAME% 100%x%.exe" "Old/legacy.exe")
programs_users=("$user/Apps/a&b^c!d! (1);,=.exe" "$user/Apps/Ünïcödé İstanbul 日本.exe"
    "$user/Downloads/dorsik.exe" "$user/$long/evil_deep.exe" "$user/Tools/Analyzer.EXE"
    "$user/Tools/evil_dropper.exe")

# The finding in a report on standard input, read as the scan reads it (see kelv_read_finding),
# or "<none>" when no line qualifies.
strict_finding() {  # KEY
    awk -v key="$1" '
        { sub(/^[ \t\r\n]+/, ""); sub(/[ \t\r\n]+$/, "") }
        key == "" && ($0 == "CLEAN" || $0 == "SUSPICIOUS" || $0 == "UNKNOWN") { print; found = 1; exit }
        key == "" && index($0, "Result:") == 1 { v = substr($0, 8); sub(/^[ \t\r]+/, "", v); print v; found = 1; exit }
        key != "" && index($0, key) == 1 { v = substr($0, length(key) + 1); sub(/^[ \t\r]+/, "", v); print v; found = 1; exit }
        END { if (!found) print "<none>" }'
}

# What a tool of ours finds for a file: its native build asked directly. A run that fails or
# prints no finding line fails the test; no finding is ever assumed. The finding is left in
# REPLY (not printed: a command substitution would lose the cache and the failure count).
declare -A direct
direct_finding() {  # TOOL KEY LINUX_PATH
    local tool=$1 key=$2 file=$3 id="$1|$3" report
    if [ -z "${direct[$id]+x}" ]; then
        report=$("$native/$tool" "$file" 2>&1) || fail "native $tool ended with status $? on $file"
        direct[$id]=$(strict_finding "$key" <<<"$report")
        [ "${direct[$id]}" = "<none>" ] && fail "native $tool printed no finding for $file"
    fi
    REPLY=${direct[$id]}
}

expected_block() {  # LINUX_PATH [RUNNING_PIDS: "dropper deep"]
    local file=$1 pids=${2:-} name path pid=
    name=$(basename "$file")
    path=$(kelv_winpath "$file")
    path="C:\\${path#C:\\}"
    # Discovery writes the roots as "C:\Program Files", "C:\Program Files (x86)", "C:\Users".
    path=${path/#C:\\users\\/C:\\Users\\}
    printf '\n================================\nApplication: %s\nPath: %s\nOS_PROTECTED=NO\n' "$name" "$path"
    # Only the install folder, where the scan runs, holds the scan's own programs.
    if [ "$(dirname "$file")" = "$scan" ]; then
        case "${name,,}" in
            analyzer.exe | card.exe | dorsik.exe | kelvarotha.exe | travesk[123].exe)
                printf 'KELVAROTHA_COMPONENT=YES\nSkipping self-analysis.\n'
                return ;;
        esac
    fi
    local t1=CLEAN t2 t3 sig=UNSIGNED d verdict=CLEAN f
    [[ ${name,,} == *evil* ]] && t1=SUSPICIOUS
    direct_finding travesk2 "" "$file"
    t2=$REPLY
    direct_finding travesk3 "" "$file"
    t3=$REPLY
    direct_finding dorsik DORSIK_RESULT= "$file"
    d=$REPLY
    printf 'Travesk1=%s\nTravesk2=%s\nTravesk3=%s\nSignature=%s\nDorsik=%s\n' "$t1" "$t2" "$t3" "$sig" "$d"
    for f in "$t1" "$t2" "$t3" "$sig" "$d"; do
        [[ $f == SUSPICIOUS || $f == POSSIBLE_* ]] && verdict=SUSPICIOUS
    done
    printf '\nANALYZER\n--------------------------------\nanalyzer stand-in\n'
    printf 'arg1=[%s]\narg2=[%s]\narg3=[%s]\narg4=[%s]\narg5=[%s]\narg6=[%s]\n' "$path" "$t1" "$t2" "$t3" "$sig" "$d"
    printf 'Kelvarotha:\n%s\n\nFINAL_VERDICT=%s\n' "$verdict" "$verdict"
    if [ "$verdict" = CLEAN ]; then
        printf 'ProcessProtection=NO_ACTION\n'
    elif [ -n "$pids" ] && [[ $name == evil_*.exe ]]; then
        pid=${pids% *}
        [ "$name" = evil_deep.exe ] && pid=${pids#* }
        printf 'ProcessProtection=RUNNING_SUSPICIOUS\nProcessID=%s\n' "$pid"
    else
        printf 'ProcessProtection=NOT_RUNNING\n'
    fi
    printf '================================\n'
}

expected_transcript() {  # WITH_X86 [RUNNING_PIDS]
    local with_x86=$1 pid=${2:-} files=() p
    for p in "${programs_pf[@]}"; do files+=("$pf/$p"); done
    if [ "$with_x86" = yes ]; then
        for p in "${programs_px[@]}"; do files+=("$px/$p"); done
    fi
    for p in "${programs_users[@]}"; do files+=("$c/users/$p"); done
    printf '================================\n           KELVAROTHA\n     Advanced Security System\n================================\n\n'
    printf 'Protection Policy\n--------------------------------\n'
    printf 'File modification  : OFF\nFile deletion      : OFF\nQuarantine         : OFF\n'
    printf 'File execution     : OFF\nProcess termination : OFF\nSelf protection    : ON\n'
    printf 'Dorsik analysis    : ON\n--------------------------------\n\n'
    printf 'Searching applications...\nApplications found: %d\n' "${#files[@]}"
    for p in "${files[@]}"; do expected_block "$p" "$pid"; done
    printf '\n================================\nKelvarotha scan completed.\nNo files were modified.\n'
    printf 'No files were deleted.\nNo files were quarantined.\n================================\n'
}

scan_once() {  # OUT: one scan, its standard output and error in OUT.out and OUT.err
    rm -f "$scan/stand_in_calls.log" "$scan/Kelvarotha_result.tmp"
    (cd "$scan" && wine kelvarotha.exe ignored "arguments %PATH%") >"$1.out" 2>"$1.err"
}

# True when every line where ACTUAL differs from EXPECTED is a finding that one tool did not
# give: a "Tool=" line or an analyzer argument that reads UNKNOWN, ERROR or NO_RESULT.
only_missing_findings() {  # EXPECTED ACTUAL
    local changes others
    changes=$(diff "$1" "$2")
    others=$(grep '^> ' <<<"$changes" | grep -vE '^> (Travesk[123]|Signature|Dorsik)=(UNKNOWN|ERROR|NO_RESULT)$|^> arg[2-6]=\[(UNKNOWN|ERROR|NO_RESULT)\]$')
    [ -z "$others" ] && [ "$(grep -c '^< ' <<<"$changes")" -eq "$(grep -c '^> ' <<<"$changes")" ]
}

check_ended_cleanly() {  # NAME OUT STATUS: exit status 0 and nothing on standard error
    [ "$3" -eq 0 ] || fail "$1: exit status $3"
    [ -s "$2.err" ] && fail "$1: standard error: $(head -c 300 "$2.err")"
}

run_case() {  # NAME WITH_X86 [RUNNING_PIDS]
    local name=$1 out=$work/$1 before=$failures status
    scan_once "$out"
    status=$?
    expected_transcript "$2" "${3:-}" >"$out.expected"
    # Under Wine on a busy machine, one tool run in several hundred now and then yields no
    # finding (seen as Travesk3=UNKNOWN for a file it reads fine alone). Such a run is shown
    # and the scan done once more; any other difference fails at once.
    if ! cmp -s "$out.expected" "$out.out" && only_missing_findings "$out.expected" "$out.out"; then
        echo "note: $name: a tool gave no finding once; first transcript differs by:"
        diff "$out.expected" "$out.out" | head -n 20
        check_ended_cleanly "$name" "$out" "$status"
        mv "$out.out" "$out.first.out"
        scan_once "$out"
        status=$?
    fi
    check_ended_cleanly "$name" "$out" "$status"
    if ! cmp -s "$out.expected" "$out.out"; then
        fail "$name: transcript differs"
        diff "$out.expected" "$out.out" | head -n 40
    fi
    [ -e "$scan/Kelvarotha_result.tmp" ] && fail "$name: capture file left behind"
    # The outside tools got exactly the program path: python the script and the path, card the
    # path alone, once per analyzed program.
    local f path
    for f in "$pf/Vendor/Tool.EXE" "$c/users/$user/Apps/Ünïcödé İstanbul 日本.exe" "$c/users/$user/Apps/a&b^c!d! (1);,=.exe"; do
        path=$(expected_block "$f" | sed -n 's/^Path: //p')
        grep -qxF "python	Travesk1.py	$path" "$scan/stand_in_calls.log" || fail "$name: python did not get $path"
        grep -qxF "card	$path" "$scan/stand_in_calls.log" || fail "$name: card did not get $path"
    done
    if [ $failures -eq "$before" ]; then
        echo "ok $name"
        runs_passed=$((runs_passed + 1))
    else
        runs_failed=$((runs_failed + 1))
    fi
}

run_case all_roots yes

mv "$px" "$work/x86-aside"
run_case no_x86_root no
mv "$work/x86-aside" "$px"

# Two suspicious programs run during the whole scan, each started by a path that is not the one
# discovery finds: evil_dropper.exe through the folder link, evil_deep.exe from its path past
# MAX_PATH. Each process id comes from the program itself.
winpath_of() { kelv_winpath "$1"; }
start_running() {  # LINUX_PATH_TO_START PIDFILE
    rm -f "$2"
    (cd "$c" && wine "$(winpath_of "$1")" pid sleep 600000 >"$2" 2>/dev/null) &
}
start_running "$home/ToolsLink/evil_dropper.exe" "$work/dropper.pid"
start_running "$home/$long/evil_deep.exe" "$work/deep.pid"
for _ in $(seq 150); do
    [ -s "$work/dropper.pid" ] && [ -s "$work/deep.pid" ] && break
    sleep 0.2
done
dropper_pid=$(tr -d '\r\n' <"$work/dropper.pid")
deep_pid=$(tr -d '\r\n' <"$work/deep.pid")
if [ -z "$dropper_pid" ] || [ -z "$deep_pid" ]; then
    fail "running programs did not start (ids: '$dropper_pid' '$deep_pid')"
else
    run_case suspicious_running yes "$dropper_pid $deep_pid"
fi
wineserver -k 2>/dev/null
wait 2>/dev/null

echo "scan runs: $runs_passed passed, $runs_failed failed"
[ $failures -eq 0 ]
