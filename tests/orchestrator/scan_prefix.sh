# Sourced by the scan test, the demo and the benchmark: a Wine prefix whose scan roots hold only
# what the caller puts there.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"

# kelv_scan_prefix DIR: make DIR a Wine prefix (reused when it exists), export WINEPREFIX, and
# empty the scan roots of everything Wine put there: its own programs below Program Files, and
# the folders below C:\users\<user> that Wine links into the Linux home folder (a scan would walk
# the whole home folder through them) become plain folders. Sets KELV_DRIVE_C and KELV_USER.
kelv_scan_prefix() {
    kelv_wine_prefix "$1"
    wineserver -p 2>/dev/null || true
    KELV_DRIVE_C=$WINEPREFIX/drive_c
    local users=$KELV_DRIVE_C/users link
    while IFS= read -r -d '' link; do
        rm -f "$link" && mkdir -p "$link"
    done < <(find "$users" -type l -print0)
    KELV_USER=$(basename "$(find "$users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")
    mkdir -p "$KELV_DRIVE_C/Program Files" "$KELV_DRIVE_C/Program Files (x86)"
    find "$KELV_DRIVE_C/Program Files" "$KELV_DRIVE_C/Program Files (x86)" "$users" \
        -iname '*.exe' -exec rm -rf {} +
    if [ -n "$(find -L "$KELV_DRIVE_C/Program Files" "$KELV_DRIVE_C/Program Files (x86)" "$users" -iname '*.exe' -print -quit)" ]; then
        echo "scan roots of $WINEPREFIX still hold programs" >&2
        return 1
    fi
}

# kelv_winpath LINUX_PATH: the C:\ form of a path below drive_c.
kelv_winpath() {
    local rest=${1#"$KELV_DRIVE_C"}
    printf 'C:%s' "${rest//\//\\}"
}

# kelv_read_finding [KEY]: the finding of a report on standard input, read as the scan reads it: the
# first trimmed line that is a bare verdict word or begins with "Result:" (KEY empty), or the
# first that begins with KEY; "UNKNOWN" when none does.
kelv_read_finding() {
    awk -v key="$1" '
        { sub(/^[ \t\r\n]+/, ""); sub(/[ \t\r\n]+$/, "") }
        key == "" && ($0 == "CLEAN" || $0 == "SUSPICIOUS" || $0 == "UNKNOWN") { print; found = 1; exit }
        key == "" && index($0, "Result:") == 1 { v = substr($0, 8); sub(/^[ \t\r]+/, "", v); print v; found = 1; exit }
        key != "" && index($0, key) == 1 { v = substr($0, length(key) + 1); sub(/^[ \t\r]+/, "", v); print v; found = 1; exit }
        END { if (!found) print "UNKNOWN" }'
}

# kelv_bench_tree DIR: 50,000 files in 10 x 10 folders DIR/dA/sB, each with 480 data files and 20
# programs prog1.exe .. prog20.exe. Made once; a finished tree is reused.
kelv_bench_tree() {
    local tree=$1 a b d
    [ -f "$tree/.complete" ] && return 0
    rm -rf "$tree"
    for a in $(seq 0 9); do
        for b in $(seq 0 9); do
            d=$tree/d$a/s$b
            mkdir -p "$d"
            (cd "$d" && touch data{1..480}.dat && touch prog{1..20}.exe)
        done
    done
    touch "$tree/.complete"
}
