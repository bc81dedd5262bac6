#!/usr/bin/env bash
# launcher_wine.sh LAUNCHER_EXE HELPERS_DIR WORK_DIR
# Runs the windowed launcher under Wine, on a private X display (Xvfb) and a private Wine prefix
# below WORK_DIR, with a stand-in emulator that logs its command line and working directory:
#   - the emulator search: PATH order, joins, empty and quoted entries, the fixed locations;
#   - the three message boxes: their exact text, caption, button and icon, exit code 1, one box
#     per run (screenshots in WORK_DIR/artifacts);
#   - the launch: exit code 0 within seconds, the exact command line and working directory.
set -u
launcher=$1
helpers=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/wine-env.sh"
unset WINEPATH

mkdir -p "$work"
artifacts=$work/artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
kelv_wine_prefix "$work/prefix"
drive=$WINEPREFIX/drive_c

# A display of our own: Xvfb picks a free number and reports it through -displayfd.
rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
cleanup() {
    wineserver -k 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    rm -rf "$drive/msys64" "$drive/qemu-system-x86_64.exe"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "FAIL: Xvfb did not start"
    cat "$work/xvfb.log"
    exit 1
fi
export DISPLAY=:$(head -n 1 "$work/display")
wineserver -p

failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

# Windows name of a path below drive_c.
win() {
    local rest=${1#"$drive"}
    echo "C:${rest//\//\\}"
}

caption="Quelmora Launcher"
text_iso="quelmora.iso bulunamadı."
text_emulator="Quelmora ISO'sunu çalıştırabilecek bir test çalıştırıcısı bulunamadı."
text_start="Quelmora başlatılamadı."
emu=qemu-system-x86_64.exe

# The test tree: C:\launcher-test. Everything is rebuilt on each run.
t=$drive/launcher-test
rm -rf "$t" "$drive/msys64" "$drive/$emu"
mkdir -p "$t"/{app,noiso,q1,q2,none,qdir/$emu,cwd,elsewhere,isodir/quelmora.iso} "$t/Q E M U"
for dir in app noiso isodir; do
    cp "$launcher" "$t/$dir/launcher.exe"
done
touch "$t/app/quelmora.iso"
for dir in q1 q2 cwd "Q E M U"; do
    cp "$helpers/$emu" "$t/$dir/$emu"
done
cp "$helpers/launcher_runner.exe" "$helpers/message_box_probe.exe" "$t/"
# An emulator at the drive root and in the launcher's working directory: found only if an empty
# PATH entry were tested as "\qemu-..." or as a bare relative name.
cp "$helpers/$emu" "$drive/$emu"
T=$(win "$t")
mkdir -p "$t/logs"
runs=0

# fallbacks none|mingw|ucrt|both: which fixed install locations hold an emulator.
fallbacks() {
    rm -rf "$drive/msys64"
    case $1 in mingw | both) mkdir -p "$drive/msys64/mingw64/bin" && cp "$helpers/$emu" "$drive/msys64/mingw64/bin/" ;; esac
    case $1 in ucrt | both) mkdir -p "$drive/msys64/ucrt64/bin" && cp "$helpers/$emu" "$drive/msys64/ucrt64/bin/" ;; esac
}

# run_launcher NAME CMDLINE CWD PATH [TIMEOUT_MS]: starts the runner in the background; its
# report goes to artifacts/NAME.run and its pid to $runner_pid.
run_launcher() {
    # Each run gets its own log, so an emulator still running from an earlier run cannot
    # answer for this one.
    runs=$((runs + 1))
    log=$t/logs/$runs.log
    export STAND_IN_QEMU_LOG="$T\\logs\\$runs.log"
    KELV_RUN_CMDLINE=$2 KELV_RUN_CWD=$3 KELV_RUN_PATH=$4 KELV_RUN_TIMEOUT_MS=${5:-30000} \
        wine "$t/launcher_runner.exe" >"$artifacts/$1.run" 2>&1 &
    runner_pid=$!
}

# expect_launch NAME CMDLINE CWD PATH EMULATOR ISO WORKDIR: the launcher ends with 0 within ten
# seconds although the emulator keeps running, and the emulator's log shows the exact command
# line and working directory.
expect_launch() {
    local name=$1
    STAND_IN_QEMU_HOLD_MS=60000 run_launcher "$name" "$2" "$3" "$4" 10000
    wait "$runner_pid"
    if ! grep -qx 'exit=0' "$artifacts/$name.run"; then
        fail "$name: launcher did not end with 0 in time: $(cat "$artifacts/$name.run")"
        return
    fi
    check_log "$name" "$5" "$6" "$7"
}

# check_log NAME EMULATOR ISO WORKDIR (WORKDIR "-": not checked)
check_log() {
    local name=$1
    for _ in $(seq 100); do
        [ -f "$log" ] && break
        sleep 0.1
    done
    if [ ! -f "$log" ]; then
        fail "$name: the emulator was not started"
        return
    fi
    cp "$log" "$artifacts/$name.log"
    local want_cmd="cmdline=\"$2\" -cdrom \"$3\""
    local got_cmd got_cwd
    got_cmd=$(sed -n 1p "$log")
    got_cwd=$(sed -n 2p "$log")
    if [ "$got_cmd" != "$want_cmd" ]; then
        fail "$name: command line"$'\n'"  want: $want_cmd"$'\n'"  got:  $got_cmd"
    elif [ "$4" != "-" ] && [ "$got_cwd" != "cwd=$4" ]; then
        fail "$name: working directory"$'\n'"  want: cwd=$4"$'\n'"  got:  $got_cwd"
    else
        echo "ok $name"
    fi
}

find_box() {
    xdotool search --name "^$caption\$" 2>/dev/null | head -n 1
}

# expect_box NAME CMDLINE CWD PATH TEXT: exactly one error box with TEXT appears, the key press
# closes it, the launcher ends with 1 and no emulator was started.
expect_box() {
    local name=$1 want=$5 window="" probe
    run_launcher "$name" "$2" "$3" "$4"
    for _ in $(seq 150); do
        window=$(find_box)
        [ -n "$window" ] && break
        kill -0 "$runner_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        wait "$runner_pid"
        fail "$name: no message box: $(cat "$artifacts/$name.run")"
        return
    fi
    probe=$(wine "$t/message_box_probe.exe" "$caption" 2>/dev/null)
    printf '%s\n' "$probe" >"$artifacts/$name.box"
    import -window root "$artifacts/$name.png"
    local ok=1 icon
    grep -qxF "text=$want" <<<"$probe" || { fail "$name: box text"$'\n'"  want: $want"$'\n'"  got:  $(sed -n 's/^text=//p' <<<"$probe")"; ok=0; }
    grep -qx 'textControls=1' <<<"$probe" || { fail "$name: not exactly one text in the box"; ok=0; }
    grep -qx 'buttons=OK' <<<"$probe" || { fail "$name: buttons: $(sed -n 's/^buttons=//p' <<<"$probe")"; ok=0; }
    grep -qx 'owner=none' <<<"$probe" || { fail "$name: the box has an owner window"; ok=0; }
    # The error icon is a red disc: red must clearly outweigh green and blue in its rectangle
    # (the warning icon is yellow, the information and question icons blue).
    icon=$(sed -n 's/^icon=//p' <<<"$probe")
    if [ -z "$icon" ]; then
        fail "$name: no icon"; ok=0
    else
        IFS=, read -r x y w h <<<"$icon"
        if ! convert "$artifacts/$name.png" -crop "${w}x${h}+${x}+${y}" +repage \
            -format '%[fx:(mean.r-mean.g>0.2 && mean.r-mean.b>0.2)?1:0]' info: | grep -qx 1; then
            fail "$name: the icon is not the red error icon"; ok=0
        fi
    fi

    # Close it with Enter. The launcher ends once its one box is closed, so a launcher still
    # running with a box after that has shown a second message (or ignored the key).
    xdotool windowfocus "$window" key Return 2>/dev/null
    for _ in $(seq 50); do
        kill -0 "$runner_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$runner_pid" 2>/dev/null; then
        fail "$name: still a box after the key press: $(wine "$t/message_box_probe.exe" "$caption" 2>/dev/null | sed -n 's/^text=//p')"
        ok=0
        for _ in $(seq 10); do
            window=$(find_box)
            [ -n "$window" ] && xdotool windowfocus "$window" key Return 2>/dev/null
            kill -0 "$runner_pid" 2>/dev/null || break
            sleep 0.5
        done
    fi
    wait "$runner_pid"
    if ! grep -qx 'exit=1' "$artifacts/$name.run"; then
        fail "$name: exit: $(cat "$artifacts/$name.run")"; ok=0
    fi
    if [ -f "$log" ]; then
        fail "$name: an emulator was started"; ok=0
    fi
    [ $ok -eq 1 ] && echo "ok $name"
}

app="$T\\app\\launcher.exe"
iso="$T\\app\\quelmora.iso"
mingw='C:\msys64\mingw64\bin\qemu-system-x86_64.exe'
ucrt='C:\msys64\ucrt64\bin\qemu-system-x86_64.exe'

echo "== the emulator search"
# name | PATH | fixed locations present | emulator expected
while IFS='|' read -r name path fixed expected; do
    fallbacks "$fixed"
    expect_launch "search: $name" "\"$app\"" "$T\\cwd" "$path" "$expected" "$iso" "$T\\app"
done <<EOF
directory in PATH, before both fixed locations|$T\\none;$T\\q1|both|$T\\q1\\$emu
entry with a trailing backslash|$T\\q1\\|none|$T\\q1\\$emu
first of two hits, not the alphabetical first|$T\\q2;$T\\q1|none|$T\\q2\\$emu
empty entries cause no test|;;$T\\none;;$T\\q1;|none|$T\\q1\\$emu
quoted entry is used with its quotes|"$T\\q2";$T\\q1|none|$T\\q1\\$emu
PATH without the emulator, both fixed locations|$T\\none;C:\\windows|both|$mingw
PATH without the emulator, second fixed location|$T\\none|ucrt|$ucrt
EOF
fallbacks none
# The longest PATH that Wine hands on to a child (32766 units): the whole value is read.
STAND_IN_QEMU_HOLD_MS=0 KELV_RUN_PATH_LENGTH=32766 run_launcher "search: PATH of 32766 units" \
    "\"$app\"" "$T\\cwd" "$T\\q1" 10000
wait "$runner_pid"
check_log "search: PATH of 32766 units" "$T\\q1\\$emu" "$iso" "$T\\app"

echo "== the message boxes"
fallbacks mingw
expect_box "PATH unset, emulator at the first fixed location" "\"$app\"" "$T\\cwd" "<unset>" "$text_emulator"
expect_box "PATH empty, emulator at the first fixed location" "\"$app\"" "$T\\cwd" "" "$text_emulator"
fallbacks none
expect_box "no emulator anywhere" "\"$app\"" "$T\\cwd" "$T\\none;C:\\windows" "$text_emulator"
expect_box "a directory named $emu counts and cannot be started" "\"$app\"" "$T\\cwd" \
    "$T\\qdir;$T\\q1" "$text_start"
expect_box "image missing" "\"$T\\noiso\\launcher.exe\"" "$T\\cwd" "$T\\q1" "$text_iso"
expect_box "image and emulator missing: only the image message" "\"$T\\noiso\\launcher.exe\"" \
    "$T\\cwd" "$T\\none" "$text_iso"

echo "== the launch"
# A folder with spaces and Turkish letters, started from elsewhere with arguments.
spaced="$t/Program Files/Quelmora Başlatıcı"
mkdir -p "$spaced"
cp "$launcher" "$spaced/launcher.exe"
touch "$spaced/quelmora.iso"
S=$(win "$spaced")
expect_launch "folder with spaces, other working directory, arguments" \
    "\"$S\\launcher.exe\" -cdrom \"x y\" /nologo" "$T\\elsewhere" "$T\\Q E M U" \
    "$T\\Q E M U\\$emu" "$S\\quelmora.iso" "$S"
expect_launch "image path is a directory" "\"$T\\isodir\\launcher.exe\"" "$T\\elsewhere" "$T\\q1" \
    "$T\\q1\\$emu" "$T\\isodir\\quelmora.iso" "$T\\isodir"

# A launcher path longer than MAX_PATH must be read whole, or the image would be looked for in
# a cut folder. Wine's CreateProcessW refuses such an image path, so `wine` starts it by its
# Linux path; neither Wine nor Windows can make so long a folder current, so the working
# directory is not checked here.
segment=$(printf 'd%.0s' $(seq 90))
deep="$t/long/$segment-1/$segment-2/$segment-3"
mkdir -p "$deep"
cp "$launcher" "$deep/launcher.exe"
touch "$deep/quelmora.iso"
D=$(win "$deep")
runs=$((runs + 1))
log=$t/logs/$runs.log
export STAND_IN_QEMU_LOG="$T\\logs\\$runs.log"
name="launcher path of ${#D} units"
(cd "$t/elsewhere" && WINEPATH="$T\\q1" timeout 20 wine "$deep/launcher.exe" extra >"$artifacts/$name.run" 2>&1)
status=$?
if [ $status -ne 0 ]; then
    fail "$name: exit $status"
else
    check_log "$name" "$T\\q1\\$emu" "$D\\quelmora.iso" "-"
fi

if [ $failures -ne 0 ]; then
    echo "$failures launcher check(s) failed; artifacts in $artifacts"
    exit 1
fi
echo "all launcher checks passed; screenshots in $artifacts"
