#!/usr/bin/env bash
# huge_file.sh BIN WORK [wine]
# A sparse 40 GiB file that starts with "MZ" is more than memory holds: reading it fails and
# both programs print "Result: UNKNOWN" alone with exit status 0, without a crash.
set -u
bin=$1
work=$2
runner=${3:-}
ext=""
[ -n "$runner" ] && ext=.exe
# Where memory plus swap could hold 40 GiB, or the kernel promises memory it may not have
# (overcommit mode 1), the read could succeed or end in the out-of-memory killer: skip.
mem_kib=$(awk '/^(MemTotal|SwapTotal):/ { sum += $2 } END { print sum }' /proc/meminfo)
if [ "$mem_kib" -ge $((40 * 1024 * 1024)) ] || [ "$(cat /proc/sys/vm/overcommit_memory)" = 1 ]; then
    echo "skipped: this machine could hold the whole file"
    exit 77
fi
mkdir -p "$work"
file=$work/huge.exe
trap 'rm -f "$file"' EXIT
printf 'MZ' >"$file"
truncate -s 40G "$file"
path=$file
[ -n "$runner" ] && path="Z:${file//\//\\}"
status=0
for program in travesk2 travesk3; do
    got=$(
        $runner "$bin/$program$ext" "$path"
        echo "exit=$?"
    )
    if [ "$got" != $'Result: UNKNOWN\nexit=0' ]; then
        echo "FAIL $program: $got"
        status=1
    fi
done
[ $status -eq 0 ] && echo "ok"
exit $status
