#!/usr/bin/env bash
# Benchmark: travesk2 against `grep -c -a -i -F -f names.txt` over a 1 GiB file of random bytes
# behind a valid PE header, where no name occurs, so every pass reads the whole file. Prints
# both times, their ratio, travesk2's peak memory (must stay within the file size + 16 MiB),
# and travesk3 on the same file, whose run is mostly loading the file into memory, so the
# difference shows the cost of the seven search passes. Uses an optimised native build
# (Release) of its own.
#   bash scripts/bench_travesk.sh [SIZE_MIB]     (default 1024; the file lives under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size_mib=${1:-1024}
build=${BENCH_BUILD:-$root/build/quickscan-release}

echo "== building travesk2 and travesk3: native, CMAKE_BUILD_TYPE=Release, in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELV_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target travesk2 travesk3 >/dev/null

work=$(mktemp -d /tmp/bench_travesk.XXXXXX)
trap 'rm -rf "$work"' EXIT
file=$work/random.exe
names=$work/names.txt
printf '%s\n' CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec \
    URLDownloadToFile RegSetValueEx >"$names"

# put OFFSET HEX: writes the bytes spelled by HEX at OFFSET of the file.
put() {
    printf "$(sed 's/../\\x&/g' <<<"$2")" | dd of="$file" bs=1 seek=$(($1)) conv=notrunc status=none
}

echo "== making a ${size_mib} MiB file: a 1 KiB PE32+ header with one data section, then random bytes"
head -c 1024 /dev/zero >"$file"
put 0x00 4d5a                 # "MZ"
put 0x3c 80000000             # e_lfanew
put 0x80 50450000             # "PE\0\0"
put 0x84 6486                 # Machine x64
put 0x86 0100                 # NumberOfSections
put 0x94 f000                 # SizeOfOptionalHeader 240
put 0x96 2200                 # executable, large-address aware
put 0x98 0b02                 # Magic PE32+
put 0xd4 00040000             # SizeOfHeaders
put 0x104 10000000            # NumberOfRvaAndSizes
put 0x188 2e64617461          # section ".data"
put 0x1ac 400000c0            # initialised data, read, write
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

# run NAME CMD...: best of three wall-clock times in $best (seconds), peak RSS in $peak_kib,
# the command's output of the last run in $out.
run() {
    local name=$1
    shift
    best=""
    peak_kib=0
    for _ in 1 2 3; do
        out=$(/usr/bin/time -f '%e %M' -o "$work/time" "$@" || true)
        read -r secs kib < <(tail -n 1 "$work/time")
        if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$secs
        fi
        [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    done
    printf '%-10s %6.2f s   peak %8d KiB   output: %s\n' "$name" "$best" "$peak_kib" "$(tr '\n' ' ' <<<"$out")"
}

echo "== best of three runs each"
run grep grep -c -a -i -F -f "$names" "$file"
grep_secs=$best
run travesk2 "$build/bin/travesk2" "$file"
t2_secs=$best
t2_kib=$peak_kib
t2_out=$out
run travesk3 "$build/bin/travesk3" "$file"
t3_secs=$best

limit_kib=$((file_bytes / 1024 + 16 * 1024))
ratio=$(awk -v a="$t2_secs" -v b="$grep_secs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
echo "== summary"
echo "travesk2 time / grep time: $t2_secs s / $grep_secs s = $ratio (goal: at most 1)"
# travesk3 only loads the file and reads its headers: its time is what loading costs.
search=$(awk -v a="$t2_secs" -v b="$t3_secs" 'BEGIN { d = a - b; printf "%.2f", d < 0 ? 0 : d }')
echo "of which loading the file (travesk3's whole run): $t3_secs s; the seven passes: about $search s"
echo "travesk2 peak memory: $t2_kib KiB; limit file size + 16 MiB = $limit_kib KiB"
status=0
if ! awk -v a="$t2_secs" -v b="$grep_secs" 'BEGIN { exit !(a <= b) }'; then
    echo "FAIL: travesk2 slower than grep"; status=1
fi
if [ "$t2_kib" -gt "$limit_kib" ]; then
    echo "FAIL: travesk2 peak memory above the limit"; status=1
fi
if [ "$t2_out" != "Result: CLEAN
Indicators: 0" ]; then
    echo "FAIL: travesk2 did not report a clean file"; status=1
fi
[ $status -eq 0 ] && echo "ok"
exit $status
