#!/usr/bin/env bash
# Runs two builds' native tools over the same files and compares every report byte for byte,
# with the exit status: dorsik, travesk1, travesk2 and travesk3 on each file, then the analyzer
# twice, once with the finding UNKNOWN for all five tools (so it runs every check of its own)
# and once with the findings the old build's tools gave (Signature UNSIGNED: card is a Windows
# program).
#   scripts/compare_reports.sh OLD_BIN NEW_BIN LIST [JOBS]
# OLD_BIN and NEW_BIN: folders holding the five programs (a release build's bin folder). LIST: a
# file with one path per line. JOBS: files compared at once (default 4). Prints each report
# that differs (file, tool, both reports), then the counts; exit status 1 when any differs.
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 OLD_BIN NEW_BIN LIST [JOBS]" >&2
    exit 2
fi
old=$1
new=$2
list=$3
jobs=${4:-4}
for bin in "$old" "$new"; do
    for tool in dorsik travesk1 travesk2 travesk3 analyzer; do
        [ -x "$bin/$tool" ] || { echo "no $tool in $bin" >&2; exit 2; }
    done
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One file: every run with both builds; prints "same" or the runs that differ.
compare_one() {
    local old=$1 new=$2 file=$3 dir
    dir=$(mktemp -d "$KELV_COMPARE_WORK/f.XXXXXX")
    local differs=0
    run() {  # BIN NAME ARGS...
        local bin=$1 name=$2
        shift 2
        local status=0
        timeout 300 "$bin/$name" "$@" >"$dir/out" 2>&1 || status=$?
        echo "exit $status" >>"$dir/out"
    }
    check() {  # LABEL NAME ARGS...
        local label=$1 name=$2
        shift 2
        run "$old" "$name" "$@"
        mv "$dir/out" "$dir/old"
        run "$new" "$name" "$@"
        if ! cmp -s "$dir/old" "$dir/out"; then
            differs=1
            echo "DIFFERS $label: $file"
            diff "$dir/old" "$dir/out" | sed 's/^/    /' | head -n 40
        fi
    }
    check dorsik dorsik "$file"
    local dorsik travesk1 travesk2 travesk3
    dorsik=$(sed -n 's/^DORSIK_RESULT=//p' "$dir/old" | head -n 1)
    for tool in travesk1 travesk2 travesk3; do
        check "$tool" "$tool" "$file"
        printf -v "$tool" '%s' "$(sed -n 's/^Result: //p' "$dir/old" | head -n 1)"
    done
    check "analyzer (all UNKNOWN)" analyzer "$file" UNKNOWN UNKNOWN UNKNOWN UNKNOWN UNKNOWN
    check "analyzer (the tools' findings)" analyzer "$file" "${travesk1:-UNKNOWN}" \
        "${travesk2:-UNKNOWN}" "${travesk3:-UNKNOWN}" UNSIGNED "${dorsik:-UNKNOWN}"
    rm -rf "$dir"
    [ "$differs" = 0 ] && echo "same"
    return 0
}
export -f compare_one
export KELV_COMPARE_WORK=$work

grep -v '^$' "$list" | tr '\n' '\0' |
    xargs -0 -P "$jobs" -I{} bash -c \
        'compare_one "$1" "$2" "$3" >"$(mktemp "$KELV_COMPARE_WORK/r.XXXXXX")"' _ "$old" "$new" {}
cat "$work"/r.* >"$work/results" 2>/dev/null || : >"$work/results"
grep -v '^same$' "$work/results" || true
files=$(grep -cv '^$' "$list" || true)
same=$(grep -c '^same$' "$work/results" || true)
echo "files: $files; every report the same: $same; some report differs: $((files - same))"
[ "$same" = "$files" ]
