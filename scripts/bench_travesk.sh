#!/usr/bin/env bash
# Benchmark: travesk2 against `grep -c -a -i -F -f names.txt` over a 1 GiB file of random bytes
# behind a valid PE header, where no name occurs, so both read the whole file. Each runs twice:
# as is, and through a small wrapper that calls prctl(PR_SET_THP_DISABLE, 1) and then execs
# the tool, so the process gets no transparent huge pages whatever the machine has free (no
# machine-wide setting is touched). Prints best-of-three wall-clock times, CPU times, the
# ratio travesk2 / grep in both conditions, and the peak memory of travesk2 and travesk3 on
# the 1 GiB file, on a 40 GiB sparse file and on an image declaring 65,535 sections (the
# largest section table the layout reader ever decodes). Uses the release preset (build/rel);
# timer and peak memory: scripts/lib/bench.sh.
#   bash scripts/bench_travesk.sh [SIZE_MIB]     (default 1024; the files live under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size_mib=${1:-1024}
source scripts/lib/bench.sh

kelv_release_build travesk2 travesk3
build=$rel

kelv_work_dir bench_travesk
file=$work/random.exe
names=$work/names.txt
printf '%s\n' CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec \
    URLDownloadToFile RegSetValueEx >"$names"

# The wrapper: no huge pages for this process and what it execs.
cat >"$work/no_thp.c" <<'C'
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>
int main(int argc, char** argv) {
    if (argc < 2 || prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
        perror("no_thp");
        return 127;
    }
    execvp(argv[1], argv + 1);
    perror("no_thp: exec");
    return 127;
}
C
cc -O2 -o "$work/no_thp" "$work/no_thp.c"
no_thp=$work/no_thp

# put FILE OFFSET HEX: writes the bytes spelled by HEX at OFFSET of FILE.
put() {
    printf "$(sed 's/../\\x&/g' <<<"$3")" | dd of="$1" bs=1 seek=$(($2)) conv=notrunc status=none
}
# header FILE SECTIONS: a 1 KiB PE32+ header whose file header declares SECTIONS sections and
# whose first section is initialised, readable, writable data.
header() {
    head -c 1024 /dev/zero >"$1"
    put "$1" 0x00 4d5a       # "MZ"
    put "$1" 0x3c 80000000   # e_lfanew
    put "$1" 0x80 50450000   # "PE\0\0"
    put "$1" 0x84 6486       # Machine x64
    put "$1" 0x86 "$2"       # NumberOfSections (little-endian hex)
    put "$1" 0x94 f000       # SizeOfOptionalHeader 240
    put "$1" 0x96 2200       # executable, large-address aware
    put "$1" 0x98 0b02       # Magic PE32+
    put "$1" 0xd4 00040000   # SizeOfHeaders
    put "$1" 0x104 10000000  # NumberOfRvaAndSizes
    put "$1" 0x188 2e64617461 # section ".data"
    put "$1" 0x1ac 400000c0  # initialised data, read, write
}

echo "== making a ${size_mib} MiB file: a 1 KiB PE32+ header with one data section, then random bytes"
header "$file" 0100
random_bytes=$((size_mib * 1024 * 1024 - 1024))
if command -v openssl >/dev/null; then
    # AES in counter mode over zeros: random-looking bytes far faster than /dev/urandom.
    openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass pass:"$RANDOM$RANDOM" </dev/zero 2>/dev/null |
        head -c "$random_bytes" >>"$file" || true
else
    head -c "$random_bytes" /dev/urandom >>"$file"
fi
file_bytes=$(stat -c %s "$file")
echo "file: $file_bytes bytes"
cat "$file" >/dev/null  # the page cache holds it for every run below

# 65,535 declared sections, all of them inside a file of 2.5 MiB; and a 40 GiB sparse file.
many=$work/many_sections.exe
header "$many" ffff
truncate -s $((0x188 + 65535 * 40 + 4096)) "$many"
sparse=$work/sparse_40g.exe
header "$sparse" 0100
truncate -s 40G "$sparse"

# run NAME CMD...: best of three wall-clock times in $best (seconds) with the user + system CPU
# time of that run in $cpu, the largest peak RSS in $peak_kib, the output of the last run in
# $out.
run() {
    local name=$1
    shift
    best=""
    best_us=""
    cpu=""
    peak_kib=0
    for _ in 1 2 3; do
        kelv_peak "$@" >"$work/out" || true
        out=$(<"$work/out")
        if [ -z "$best_us" ] || [ "$kelv_wall_us" -lt "$best_us" ]; then
            best_us=$kelv_wall_us
            best=$(awk -v t="$kelv_wall_us" 'BEGIN { printf "%.2f", t / 1e6 }')
            cpu=$(awk -v t="$kelv_cpu_us" 'BEGIN { printf "%.2f", t / 1e6 }')
        fi
        [ "$kelv_peak_kib" -gt "$peak_kib" ] && peak_kib=$kelv_peak_kib
    done
    printf '%-24s %6.2f s  (cpu %5.2f s)  peak %8d KiB   output: %s\n' "$name" "$best" "$cpu" \
        "$peak_kib" "$(tr '\n' ' ' <<<"$out")"
}
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'
}

echo "machine: $(kelv_machine)"
echo "== ${size_mib} MiB file, best of three runs each"
run grep grep -c -a -i -F -f "$names" "$file"
grep_secs=$best
run "grep, no huge pages" "$no_thp" grep -c -a -i -F -f "$names" "$file"
grep_nothp_secs=$best
run travesk2 "$build/bin/travesk2" "$file"
t2_secs=$best
t2_out=$out
peaks=("travesk2 ${size_mib} MiB:$peak_kib")
run "travesk2, no huge pages" "$no_thp" "$build/bin/travesk2" "$file"
t2_nothp_secs=$best
peaks+=("travesk2 ${size_mib} MiB, no huge pages:$peak_kib")
run travesk3 "$build/bin/travesk3" "$file"
peaks+=("travesk3 ${size_mib} MiB:$peak_kib")

echo "== peak memory on other files"
run "travesk2 65535 sections" "$build/bin/travesk2" "$many"
peaks+=("travesk2 65535 sections:$peak_kib")
run "travesk3 65535 sections" "$build/bin/travesk3" "$many"
peaks+=("travesk3 65535 sections:$peak_kib")
run "travesk3 40 GiB sparse" "$build/bin/travesk3" "$sparse"
peaks+=("travesk3 40 GiB sparse:$peak_kib")

echo "== summary"
r1=$(ratio "$t2_secs" "$grep_secs")
r2=$(ratio "$t2_nothp_secs" "$grep_nothp_secs")
echo "travesk2 / grep:                 $t2_secs s / $grep_secs s = $r1 (goal: at most 0.5)"
echo "travesk2 / grep, no huge pages:  $t2_nothp_secs s / $grep_nothp_secs s = $r2 (goal: at most 0.5)"
limit_kib=$((16 * 1024))
status=0
for entry in "${peaks[@]}"; do
    kib=${entry##*:}
    printf 'peak memory %-32s %6d KiB (limit %d KiB)\n' "${entry%:*}" "$kib" "$limit_kib"
    if [ "$kib" -gt "$limit_kib" ]; then
        echo "FAIL: above the limit"
        status=1
    fi
done
for r in "$r1" "$r2"; do
    if ! awk -v r="$r" 'BEGIN { exit !(r <= 0.5) }'; then
        echo "FAIL: travesk2 slower than half of grep ($r)"
        status=1
    fi
done
if [ "$t2_out" != "Result: CLEAN
Indicators: 0" ]; then
    echo "FAIL: travesk2 did not report a clean file"
    status=1
fi
[ $status -eq 0 ] && echo "ok"
exit $status
