#!/usr/bin/env bash
# discovery_tree_test.sh WALKER WORK [SCANNER]: discovery under Wine on real trees made from the Linux
# side in a private prefix (kept in WORK and reused): paths past MAX_PATH, folder links that
# lead back up or out of the roots, file links, 50,000 files, and a folder whose listing is
# denied (as an unprivileged user, where the machine allows it; with SCANNER, kelvarotha.exe,
# also as a whole scan that names it). Each expected list is written out here by hand, in Wine's
# listing order (case-insensitive).
set -uo pipefail
walker=$1
scanner=${3:-}
mkdir -p "$2"
work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/scan_prefix.sh"
kelv_scan_prefix "$work/prefix" || exit 1
c=$KELV_DRIVE_C
user=$KELV_USER
trap 'wineserver -k 2>/dev/null' EXIT
failures=0
passed=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
cp "$walker" "$c/discovery_walk.exe"

# walk OUT ROOT...: the records (name TAB path) in OUT, the closing count line dropped.
walk() {
    local out=$1
    shift
    (cd "$c" && wine discovery_walk.exe --list "$@") >"$out.raw" 2>"$out.err"
    sed '$d' "$out.raw" >"$out"
}

check() {  # NAME EXPECTED ACTUAL
    if cmp -s "$2" "$3"; then
        echo "ok $1"
        passed=$((passed + 1))
    else
        fail "$1"
        diff "$2" "$3" | head -n 20
    fi
}

# 1. Long paths and links below C:\Users.
home=$c/users/$user
rm -rf "$home/Links" "$home/Long" "$home/Real" "$home/VeryLong" "$c/outside"
mkdir -p "$home/Links" "$home/Real" "$c/outside"
: >"$home/Real/real.exe"
: >"$c/outside/out.exe"
ln -s .. "$home/Links/up"                 # the folder above Links: a loop
ln -s "$c/outside" "$home/Links/outside"  # a tree outside the scan roots
ln -s ../Real/real.exe "$home/Links/tool_link.exe"
ln -s ../Real/missing.exe "$home/Links/dangling.exe"
ln -s ../Real "$home/Links/folder_link.exe"
long=Long
for letter in a b c d e f; do long=$long/$(printf '%45s' '' | tr ' ' "$letter"); done
mkdir -p "$home/$long"
: >"$home/$long/deep.exe"
: >"$home/Long/zz_after.exe"
verylong=VeryLong
for i in $(seq 22); do verylong=$verylong/$(printf '%045d' "$i"); done
mkdir -p "$home/$verylong"
: >"$home/$verylong/far.exe"
win() { local p=$1; printf 'C:\\Users\\%s\\%s' "$user" "${p//\//\\}"; }
deep_path=$(win "$long/deep.exe")
far_path=$(win "$verylong/far.exe")
[ ${#deep_path} -gt 290 ] || fail "the deep path is only ${#deep_path} characters"
[ ${#far_path} -gt 1000 ] || fail "the far path is only ${#far_path} characters"
echo "paths of ${#deep_path} and ${#far_path} characters"
{
    printf 'tool_link.exe\t%s\n' "$(win Links/tool_link.exe)"
    printf 'deep.exe\t%s\n' "$deep_path"
    printf 'zz_after.exe\t%s\n' "$(win Long/zz_after.exe)"
    printf 'real.exe\t%s\n' "$(win Real/real.exe)"
    printf 'far.exe\t%s\n' "$far_path"
} >"$work/links.expected"
walk "$work/links.actual" 'C:\Users'
check "long paths and links below C:\\Users" "$work/links.expected" "$work/links.actual"

# 2. 50,000 files in 100 folders, 2,000 of them programs (made once, then reused).
tree=$c/bench_tree
kelv_bench_tree "$tree"
for a in $(seq 0 9); do
    for b in $(seq 0 9); do
        for i in $(seq 20); do printf 'prog%s.exe\tC:\\bench_tree\\d%s\\s%s\\prog%s.exe\n' "$i" "$a" "$b" "$i"; done
    done
done | sort >"$work/big.expected"
walk "$work/big.walk" 'C:\bench_tree'
sort "$work/big.walk" >"$work/big.actual"
check "50,000 files, 2,000 programs" "$work/big.expected" "$work/big.actual"
# Each folder's programs come together, the folders in listing order.
cut -f2 "$work/big.walk" | sed 's/\\prog[0-9]*\.exe$//' | uniq >"$work/big.folders"
printf 'C:\\bench_tree\\d%s\\s%s\n' $(for a in $(seq 0 9); do for b in $(seq 0 9); do echo "$a $b"; done; done) >"$work/big.folders.expected"
check "each folder's contents follow it" "$work/big.folders.expected" "$work/big.folders"

# 3. A denied folder before a sibling, seen by an unprivileged user (root lists everything).
# Wine needs a prefix of that user's own, so the user gets a home below WORK.
denied_test() {
    local uid=47913 home_u=$work/unprivileged as_user
    as_user=(setpriv --reuid=$uid --regid=$uid --clear-groups env HOME="$home_u"
        WINEPREFIX="$home_u/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=")
    command -v setpriv >/dev/null || { echo "skip denied folder: setpriv is not installed"; return; }
    mkdir -p "$home_u"
    chown "$uid:$uid" "$home_u"
    # Every folder above WORK must let the user pass.
    local d=$home_u
    while [ "$d" != / ]; do
        d=$(dirname "$d")
        [ -x "$d" ] && [ "$(( $(stat -c %a "$d") % 10 & 1 ))" -eq 1 ] || {
            echo "skip denied folder: $d is closed to other users"
            return
        }
    done
    if [ ! -f "$home_u/prefix/system.reg" ]; then
        "${as_user[@]}" wineboot -i >/dev/null 2>&1
        "${as_user[@]}" wineserver -w
    fi
    local cu=$home_u/prefix/drive_c
    [ -d "$cu/users" ] || { echo "skip denied folder: Wine did not start as uid $uid"; return; }
    local users=$cu/users/probe
    rm -rf "$users"
    mkdir -p "$users/A_denied" "$users/B_open"
    : >"$users/A_denied/hidden.exe"
    : >"$users/B_open/found.exe"
    : >"$users/C_after.exe"
    cp "$walker" "$cu/discovery_walk.exe"
    chown -R "$uid:$uid" "$users" "$cu/discovery_walk.exe"
    chmod 000 "$users/A_denied"
    printf 'found.exe\tC:\\Users\\probe\\B_open\\found.exe\nC_after.exe\tC:\\Users\\probe\\C_after.exe\nNot read: C:\\Users\\probe\\A_denied\n' >"$work/denied.expected"
    (cd "$cu" && "${as_user[@]}" wine discovery_walk.exe --list 'C:\Users\probe') >"$work/denied.raw" 2>"$work/denied.err"
    sed '$d' "$work/denied.raw" >"$work/denied.actual"
    check "denied folder passed over alone and named (uid $uid)" "$work/denied.expected" "$work/denied.actual"
    # The whole scan names it after the count line, and a current folder the user cannot write
    # changes nothing: the scan from a read-only folder gives the transcript of the scan from
    # its own (writable) folder. The scanner and our analyzers lie in C:\Kelv, outside the
    # roots, which hold Wine's own programs and the files above; card, analyzer and python are
    # missing there, so their findings are UNKNOWN in both.
    if [ -n "$scanner" ]; then
        local kelv=$cu/Kelv tool
        rm -rf "$kelv" "$cu/readonly" && mkdir -p "$kelv" "$cu/readonly"
        for tool in kelvarotha dorsik travesk2 travesk3; do
            cp "$(dirname "$scanner")/$tool.exe" "$kelv/"
        done
        chown -R "$uid:$uid" "$kelv"
        chmod 555 "$cu/readonly"  # owned by root: the user may enter and list, not write
        (cd "$kelv" && "${as_user[@]}" wine 'C:\Kelv\kelvarotha.exe') >"$work/denied_scan.raw" 2>"$work/denied_scan.err"
        sed -n '/^Applications found: /,/^$/p' "$work/denied_scan.raw" | sed '1d;$d' >"$work/denied_scan.actual"
        printf 'Folders not read: 1\nNot read: C:\\Users\\probe\\A_denied\n' >"$work/denied_scan.expected"
        check "the scan names the denied folder (uid $uid)" "$work/denied_scan.expected" "$work/denied_scan.actual"
        grep -q '^Kelvarotha scan completed\.$' "$work/denied_scan.raw" ||
            fail "the scan as uid $uid did not complete"
        grep -q '^Dorsik=NOT_DETECTED$' "$work/denied_scan.raw" ||
            fail "the scan as uid $uid ran no analyzer"
        (cd "$cu/readonly" && "${as_user[@]}" wine 'C:\Kelv\kelvarotha.exe') >"$work/readonly_scan.raw" 2>"$work/readonly_scan.err"
        check "a read-only current folder changes nothing (uid $uid)" "$work/denied_scan.raw" "$work/readonly_scan.raw"
        [ -z "$(ls -A "$cu/readonly")" ] || fail "something was written in the read-only folder"
    fi
    "${as_user[@]}" wineserver -k 2>/dev/null
    chmod 755 "$users/A_denied"
}
denied_test

echo "discovery trees: $passed passed, $failures failed"
[ $failures -eq 0 ]
