#!/usr/bin/env bash
# scan_test.sh BIN WORK NATIVE_BIN: runs the real kelvarotha.exe under Wine in a private prefix
# (kept in WORK and reused) whose scan roots hold a fixed set of files, from its install folder
# "C:\Program Files\Kelvarotha" with the real analyzers from BIN and stand-ins for card and
# analyzer, and python found along PATH in that folder, and compares its whole standard output
# with the expected transcript. The scan starts in a Downloads folder where look-alikes of every
# tool, of python.exe, python.bat and Travesk1.py are planted: none may run, and each .exe among
# them is analyzed as a program. The expected findings of our analyzers come from their native
# builds in NATIVE_BIN, run on the same files without Wine or the command interpreter. Runs: all
# roots with COMSPEC naming another program; no "Program Files (x86)" with the old capture name
# taken by a folder; two scans at once in one folder; and two suspicious programs running during
# the scan, one started from a path past MAX_PATH and one through a folder link. Two names that
# the command interpreter cannot carry (a double quote that would start a command, a line feed
# that would forge a report line) start no command in any run.
# Wine runs every program elevated and shows every file as owned by the user, so a plain
# "wine kelvarotha.exe" is an elevated scan that refuses any python: these runs start the scan
# as a standard user (the limited half of Wine's token, through as_standard_user.exe), where
# the python stand-in runs and answers only when started isolated (-I). Two more runs: an
# elevated scan with a planted python.bat first on PATH in C:\Users\Public\bin (never started,
# the analyzer gets PYTHON_NOT_RUN), and a scan whose travesk3.exe never ends, with the bound
# lowered to a few seconds (the scan goes on, the analyzer gets TIMEOUT, no process of the
# stalled runs is left). With a fourth argument TITLE_WATCH (title_watch.exe), two more runs:
# the scan on a terminal (`script`, so that Wine gives it a console) under the watcher, which
# shares that console and reads its title back while the scan runs (the walk's file counts,
# each program's number and name, the title from before the scan at its end), and the scan
# started without a console; both give the same transcripts as the other runs.
set -uo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
native=${3:-}
title_watch=${4:-}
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
    "$home/ToolsLink" "$home/Downloads" "$home/Long" "$home/Odd" "$c/scan" "$c/probe"
mkdir -p "$pf/Vendor/x.exe" "$pf/Big Suite" "$px/Old" "$home/Apps" "$home/Tools" \
    "$home/Downloads" "$home/$long" "$home/Odd" "$c/probe"

# The install folder: the orchestrator, our analyzers, the stand-ins. Named like components,
# these get the short block; the python stand-in is an ordinary program, found along PATH.
scan=$pf/Kelvarotha
mkdir -p "$scan"
cp "$bin/kelvarotha.exe" "$bin/dorsik.exe" "$bin/travesk2.exe" "$bin/travesk3.exe" "$scan/"
for tool in python card analyzer; do
    cp "$bin/stand_in_tool.exe" "$scan/$tool.exe"
done
echo "# the python stand-in does not read the script" >"$scan/Travesk1.py"
export WINEPATH='C:\Program Files\Kelvarotha'

# The scan starts in Downloads, where look-alikes of every tool lie: stand-ins that log any
# call beside themselves and print forged findings, a python.bat that leaves a mark, a decoy
# Travesk1.py. A program that COMSPEC names would log its start in C:\probe.
cwd=$home/Downloads
for tool in analyzer card dorsik python travesk2 travesk3; do
    cp "$bin/stand_in_tool.exe" "$cwd/$tool.exe"
done
printf '@echo off\r\necho planted> "%%~dp0planted_bat.txt"\r\necho Result: SUSPICIOUS\r\n' >"$cwd/python.bat"
echo "print('Result: SUSPICIOUS')" >"$cwd/Travesk1.py"
cp "$bin/stand_in_tool.exe" "$c/probe/comspec_probe.exe"
cp "$bin/stand_in_tool.exe" "$c/probe/as_standard_user.exe"
cp "$bin/stand_in_tool.exe" "$c/probe/check_processes.exe"
# A user-writable folder on PATH with a python.bat that leaves a mark and forges a finding.
public_bin=$c/users/Public/bin
rm -rf "$public_bin" && mkdir -p "$public_bin"
printf '@echo off\r\necho planted> "%%~dp0planted_bat.txt"\r\necho Result: CLEAN\r\n' >"$public_bin/python.bat"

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
# Names that Win32 refuses but the file system holds: no command may start for them.
quote_name='q" & echo INJECTED> injected.txt & ".exe'
feed_name=$'a\nFINAL_VERDICT=CLEAN.exe'
cp "$pe" "$home/Odd/$quote_name"
cp "$pe" "$home/Odd/$feed_name"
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
    "$user/Downloads/analyzer.exe" "$user/Downloads/card.exe" "$user/Downloads/dorsik.exe"
    "$user/Downloads/python.exe" "$user/Downloads/travesk2.exe" "$user/Downloads/travesk3.exe"
    "$user/$long/evil_deep.exe" "$user/Odd/$feed_name" "$user/Odd/$quote_name"
    "$user/Tools/Analyzer.EXE" "$user/Tools/evil_dropper.exe")

# Characters below U+0020 as the report shows them.
visible() {
    printf '%s' "$1" | perl -0777 -pe 's/([\x00-\x1F])/sprintf("<U+%04X>", ord($1))/ge'
}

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

# How the next expected transcript differs: python refused (the elevated scan), a tool that
# never ends (its printed finding UNKNOWN, the analyzer's TIMEOUT).
python_refused=no
stalled_tool=
expected_block() {  # LINUX_PATH [RUNNING_PIDS: "dropper deep"]
    local file=$1 pids=${2:-} name path pid= a1 a4
    name=$(basename "$file")
    path=$(kelv_winpath "$file")
    path="C:\\${path#C:\\}"
    # Discovery writes the roots as "C:\Program Files", "C:\Program Files (x86)", "C:\Users".
    path=${path/#C:\\users\\/C:\\Users\\}
    printf '\n================================\nApplication: %s\nPath: %s\nOS_PROTECTED=NO\n' \
        "$(visible "$name")" "$(visible "$path")"
    # A name the interpreter cannot carry: no tool starts, as if every tool had failed.
    if [[ $path == *'"'* || $path == *[$'\x01'-$'\x1f']* ]]; then
        printf 'Travesk1=UNKNOWN\nTravesk2=UNKNOWN\nTravesk3=UNKNOWN\nSignature=UNKNOWN\nDorsik=UNKNOWN\n'
        printf '\nANALYZER\n--------------------------------\nERROR\nFINAL_VERDICT=UNKNOWN\n'
        printf 'ProcessProtection=NO_ACTION\n================================\n'
        return
    fi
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
    a1=$t1
    if [ $python_refused = yes ]; then
        t1=UNKNOWN
        a1=PYTHON_NOT_RUN
    fi
    direct_finding travesk2 "" "$file"
    t2=$REPLY
    direct_finding travesk3 "" "$file"
    t3=$REPLY
    a4=$t3
    if [ "$stalled_tool" = travesk3 ]; then
        t3=UNKNOWN
        a4=TIMEOUT
    fi
    direct_finding dorsik DORSIK_RESULT= "$file"
    d=$REPLY
    printf 'Travesk1=%s\nTravesk2=%s\nTravesk3=%s\nSignature=%s\nDorsik=%s\n' "$t1" "$t2" "$t3" "$sig" "$d"
    for f in "$t1" "$t2" "$t3" "$sig" "$d"; do
        [[ $f == SUSPICIOUS || $f == POSSIBLE_* ]] && verdict=SUSPICIOUS
    done
    printf '\nANALYZER\n--------------------------------\nanalyzer stand-in\n'
    printf 'arg1=[%s]\narg2=[%s]\narg3=[%s]\narg4=[%s]\narg5=[%s]\narg6=[%s]\n' "$path" "$a1" "$t2" "$a4" "$sig" "$d"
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
    if [ $python_refused = yes ]; then
        printf 'Python not run: %s (a non-administrator can change %s); Travesk1 findings come from analyzer.exe'"'"'s own packer check\n' \
            'C:\Users\Public\bin\python.bat' 'C:\users\Public\bin\python.bat'
    fi
    for p in "${files[@]}"; do expected_block "$p" "$pid"; done
    printf '\n================================\nKelvarotha scan completed.\nNo files were modified.\n'
    printf 'No files were deleted.\nNo files were quarantined.\n================================\n'
}

# As a standard user unless ELEVATED=yes.
scan_once() {  # OUT: one scan, its standard output and error in OUT.out and OUT.err
    if [ -n "${TITLE_LOG:-}" ]; then
        # On a terminal, so that the watcher (and the scan, sharing its console) has a console;
        # the scan's standard output and error still go to the files.
        local as_user='C:\probe\as_standard_user.exe'
        [ "${ELEVATED:-no}" = yes ] && as_user=
        (cd "$cwd" && KELV_OUT=$1.out KELV_ERR=$1.err KELV_AS=$as_user script -qec \
            'wine "C:\probe\title_watch.exe" "$TITLE_LOG" $TITLE_MODE $KELV_AS kelvarotha.exe ignored "arguments %PATH%" >"$KELV_OUT" 2>"$KELV_ERR"' \
            /dev/null </dev/null >/dev/null)
    elif [ "${ELEVATED:-no}" = yes ]; then
        (cd "$cwd" && wine kelvarotha.exe ignored "arguments %PATH%") >"$1.out" 2>"$1.err"
    else
        (cd "$cwd" && wine 'C:\probe\as_standard_user.exe' kelvarotha.exe ignored "arguments %PATH%") \
            >"$1.out" 2>"$1.err"
    fi
}

check_ended_cleanly() {  # NAME OUT STATUS: exit status 0 and nothing on standard error
    [ "$3" -eq 0 ] || fail "$1: exit status $3"
    local err
    err=$(kelv_wine_stderr "$2.err")
    [ -n "$err" ] && fail "$1: standard error: $(head -c 300 <<<"$err")"
}

# SCANS scans at once in the current folder, each into OUT.<i>.out and .err, and their statuses
# in OUT.<i>.status.
scans_at_once() {  # OUT SCANS
    local i pids=()
    for ((i = 1; i <= $2; i++)); do
        (scan_once "$1.$i"; echo $? >"$1.$i.status") &
        pids+=($!)
    done
    # Only these: the programs started to run during a scan are background jobs too.
    wait "${pids[@]}"
}

# What no run may leave: a call logged by a look-alike in the current folder, the mark of the
# planted python.bat, the start of the program COMSPEC names, the file the quoted name would
# write, a capture file. The outside tools got exactly the program path: python the script
# beside the scanner and the path, card the path alone; no tool got a name it cannot carry.
after_run_checks() {  # NAME
    local f path
    [ -e "$cwd/stand_in_calls.log" ] && fail "$1: a look-alike in the current folder ran: $(head -c 300 "$cwd/stand_in_calls.log")"
    [ -e "$cwd/planted_bat.txt" ] && fail "$1: python.bat in the current folder ran"
    [ -e "$public_bin/planted_bat.txt" ] && fail "$1: python.bat in C:\\Users\\Public\\bin ran"
    [ -e "$c/probe/comspec_probe.log" ] && fail "$1: the program COMSPEC names ran"
    [ -n "$(find "$c" -name injected.txt -print -quit)" ] && fail "$1: a name started a command"
    [ -e "$scan/Kelvarotha_result.tmp" ] && fail "$1: capture file made in the install folder"
    [ -f "$cwd/Kelvarotha_result.tmp" ] && fail "$1: capture file made in the current folder"
    for f in "$pf/Vendor/Tool.EXE" "$c/users/$user/Apps/Ünïcödé İstanbul 日本.exe" "$c/users/$user/Apps/a&b^c!d! (1);,=.exe"; do
        path=$(expected_block "$f" | sed -n 's/^Path: //p')
        if [ $python_refused = yes ]; then
            grep -q '^python' "$scan/stand_in_calls.log" && fail "$1: a refused python ran"
        else
            grep -qxF "python	-I	C:\\Program Files\\Kelvarotha\\Travesk1.py	$path" "$scan/stand_in_calls.log" ||
                fail "$1: python did not get -I, the script and $path"
        fi
        grep -qxF "card	$path" "$scan/stand_in_calls.log" || fail "$1: card did not get $path"
    done
    grep -qE 'INJECTED|FINAL_VERDICT' "$scan/stand_in_calls.log" && fail "$1: a tool got a name it cannot carry"
}

run_case() {  # NAME WITH_X86 [RUNNING_PIDS [SCANS]]: SCANS (1) scans at once
    local name=$1 out=$work/$1 before=$failures scans=${4:-1} i
    rm -f "$scan/stand_in_calls.log" "$cwd/stand_in_calls.log" "$cwd/planted_bat.txt" "$c/probe/comspec_probe.log"
    expected_transcript "$2" "${3:-}" >"$out.expected"
    scans_at_once "$out" "$scans"
    for ((i = 1; i <= scans; i++)); do
        check_ended_cleanly "$name ($i)" "$out.$i" "$(cat "$out.$i.status")"
        if ! cmp -s "$out.expected" "$out.$i.out"; then
            fail "$name: transcript $i differs"
            diff "$out.expected" "$out.$i.out" | head -n 40
        fi
    done
    after_run_checks "$name"
    if [ $failures -eq "$before" ]; then
        echo "ok $name"
        runs_passed=$((runs_passed + 1))
    else
        runs_failed=$((runs_failed + 1))
    fi
}

# COMSPEC names another program, in the user's registry environment (which a process of the
# user can set and an elevated scan inherits) and in the environment the scan starts with.
wine reg add 'HKCU\Environment' /v COMSPEC /d 'C:\probe\comspec_probe.exe' /f >/dev/null 2>&1
COMSPEC='C:\probe\comspec_probe.exe' run_case all_roots yes
wine reg delete 'HKCU\Environment' /v COMSPEC /f >/dev/null 2>&1

# The console's title while the scan runs, read back by the watcher that shares its console:
# first the walk's count of files listed (its last value every file below the three roots,
# programs or not, links to files included), then "N of TOTAL - name" for each program in
# order (the block of a component, or of a name no command can carry, runs no tool and is too
# quick to be seen every time; every other program's title is), and the watcher's own title
# again once the scan has ended.
if [ -n "$title_watch" ]; then
    cp "$title_watch" "$c/probe/title_watch.exe"
    title_log=$c/probe/titles.log
    rm -f "$title_log"
    TITLE_LOG='C:\probe\titles.log' TITLE_MODE= run_case console_title yes
    # Links to folders are not entered and are no files; links to files and dangling ones are.
    files_listed=$(find "$pf" "$px" "$c/users" ! -type d ! -xtype d | wc -l)
    expected_titles() {
        local p i=0 total
        local files=()
        for p in "${programs_pf[@]}"; do files+=("$pf/$p"); done
        for p in "${programs_px[@]}"; do files+=("$px/$p"); done
        for p in "${programs_users[@]}"; do files+=("$c/users/$p"); done
        total=${#files[@]}
        for p in "${files[@]}"; do
            i=$((i + 1))
            printf 'Kelvarotha: %d of %d - %s\n' "$i" "$total" "$(visible "$(basename "$p")")"
        done
    }
    before=$failures
    if [ ! -f "$title_log" ]; then
        fail "console_title: the watcher wrote no log"
    else
        titles=$(tr -d '\r' <"$title_log")
        [ "$(head -n 1 <<<"$titles")" = "title before the scan" ] ||
            fail "console_title: the watcher saw no console title of its own: $(head -n 2 <<<"$titles")"
        grep -q '^Kelvarotha: searching\.\.\. ' <<<"$titles" ||
            fail "console_title: no title while the walk ran: $(head -n 3 <<<"$titles")"
        # The walk's titles count up and never pass the files there are. (Its last count shows
        # only until the first program's title replaces it, too briefly to be read every time.)
        counts=$(sed -n 's/^Kelvarotha: searching\.\.\. \([0-9,]*\) files\{0,1\}$/\1/p' <<<"$titles" | tr -d ,)
        previous=0
        for count in $counts; do
            if [ "$count" -lt "$previous" ] || [ "$count" -gt "$files_listed" ]; then
                fail "console_title: the walk's titles count $(tr '\n' ' ' <<<"$counts"), of $files_listed files"
                break
            fi
            previous=$count
        done
        [ "$(tail -n 1 <<<"$titles")" = "after: title before the scan" ] ||
            fail "console_title: the title was not put back: $(tail -n 1 <<<"$titles")"
        # The programs' titles seen are the expected ones in order, skipping only components.
        seen=$(grep -v '^Kelvarotha: searching' <<<"$titles" | grep '^Kelvarotha: ')
        want=$(expected_titles)
        missing=$(python3 - "$seen" "$want" <<'PY'
import sys
seen = [l for l in sys.argv[1].split("\n") if l]
want = [l for l in sys.argv[2].split("\n") if l]
components = ("analyzer.exe", "card.exe", "dorsik.exe", "kelvarotha.exe", "travesk2.exe", "travesk3.exe")
def quick(title):
    return title.endswith(components) or '"' in title or "<U+" in title
at = 0
for title in seen:
    while at < len(want) and want[at] != title:
        if not quick(want[at]):
            print("not seen: " + want[at])
        at += 1
    if at == len(want):
        print("unexpected or out of order: " + title)
        break
    at += 1
for rest in want[at:]:
    if not quick(rest):
        print("not seen: " + rest)
PY
)
        [ -z "$missing" ] || fail "console_title: $(head -n 5 <<<"$missing")"
    fi
    [ $failures -eq "$before" ] && echo "ok console_title: $(grep -c . <<<"${seen:-}") program titles, $files_listed files listed"

    # Started without a console (DETACHED_PROCESS, as a service or a windowless scheduled task
    # starts a program): the same transcript, and the watcher's title is never touched. The
    # scan starts elevated, straight from the watcher: through as_standard_user.exe, which
    # passes no handles of its own, Windows would give it a new console (and new standard
    # handles). So its transcript is the elevated one with the planted python.bat refused.
    rm -f "$title_log"
    python_refused=yes
    WINEPATH='C:\Users\Public\bin;C:\Program Files\Kelvarotha' ELEVATED=yes \
        TITLE_LOG='C:\probe\titles.log' TITLE_MODE=detached run_case no_console yes
    python_refused=no
    titles=$(tr -d '\r' <"$title_log" 2>/dev/null)
    [ "$titles" = $'title before the scan\nafter: title before the scan' ] ||
        fail "no_console: the title changed: $(head -n 3 <<<"$titles")"
fi

# The old capture name taken by a folder: nothing can be written there under that name.
mkdir "$cwd/Kelvarotha_result.tmp"
mv "$px" "$work/x86-aside"
run_case no_x86_root no
mv "$work/x86-aside" "$px"
rmdir "$cwd/Kelvarotha_result.tmp"

# Two scans at once in one folder: each gives the transcript of a lone scan.
run_case two_at_once yes "" 2

# Two suspicious programs run during the whole scan, each started by a path that is not the one
# discovery finds: evil_dropper.exe through the folder link, evil_deep.exe from its path past
# MAX_PATH. Each process id comes from the program itself.
# An elevated scan with a python.bat first on PATH in a folder every user may write: the scan
# says it does not run python, the analyzer gets PYTHON_NOT_RUN, and the batch file leaves no
# mark. (Under Wine every file is owned by the user, so the stand-in python further along PATH
# would be refused as well: Wine cannot show a python that an elevated scan accepts.)
python_refused=yes
WINEPATH='C:\Users\Public\bin;C:\Program Files\Kelvarotha' ELEVATED=yes run_case elevated_planted_python yes
python_refused=no

# travesk3.exe never ends: a stand-in that starts a child and both sleep for ever, writing their
# process ids into travesk3.stall. With each run bounded to a few seconds the scan goes on, every
# Travesk3 finding is UNKNOWN, the analyzer gets TIMEOUT, and none of the stalled processes
# is left when the scan has ended.
mv "$scan/travesk3.exe" "$work/travesk3.real.exe"
cp "$bin/stand_in_tool.exe" "$scan/travesk3.exe"
: >"$scan/travesk3.stall"
stalled_tool=travesk3
KELVAROTHA_TOOL_SECONDS=6 run_case stalled_tool yes
stalled_tool=
stalled_ids=$(tr -d '\r' <"$scan/travesk3.stall")
if [ "$(grep -c . <<<"$stalled_ids")" -lt 2 ]; then
    fail "stalled_tool: the stalled stand-in never started"
fi
for id in $stalled_ids; do
    state=$(wine 'C:\probe\check_processes.exe' alive "$id" | tr -d '\r')
    [ "$state" = gone ] || fail "stalled_tool: process $id of a stalled run is $state"
done
# The same from Linux: no Wine process of a stalled run in this prefix. Other checkouts on the
# machine may run this test at the same time, with stalled children of their own in their own
# prefixes; each Wine process carries its prefix in its environment.
stalled_left=
for pid in $(pgrep -f 'travesk3\.exe.* stall-child'); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
        stalled_left="$stalled_left $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    fi
done
[ -z "$stalled_left" ] || fail "stalled_tool: stalled processes left:$stalled_left"
rm -f "$scan/travesk3.stall"
mv -f "$work/travesk3.real.exe" "$scan/travesk3.exe"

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
