#!/usr/bin/env bash
# Runs the built dorsik on files and compares the whole report and the exit status.
#   dorsik_programs.sh MODE DORSIK CASES WORK [NATIVE_DORSIK]
# MODE: native, sanitized (native under the sanitizers) or wine (DORSIK is dorsik.exe and CASES
# dorsik_cases.exe, both run under Wine). CASES writes builder-made files with their expected
# reports. WORK is a scratch folder. NATIVE_DORSIK (wine mode): when it exists, every file run
# under Wine is also run natively and the two reports must be byte-identical.
set -u
mode=$1
dorsik=$(realpath "$2")
cases=$(realpath "$3")
work=$4
native=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
winedir=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
export LC_ALL=C.UTF-8

passed=0
failed=0
fail() {
    echo "FAIL $*"
    failed=$((failed + 1))
}

if [ "$mode" = wine ]; then
    source "$root/scripts/wine-env.sh"
    if [ -z "${WINEPREFIX:-}" ]; then
        kelv_wine_prefix "$(realpath -m "$work")/wineprefix"
    fi
    if [ -n "$native" ] && [ ! -x "$native" ]; then
        echo "note: no native dorsik at $native: native/Wine comparison left out"
        native=
    fi
fi

rm -rf "$work/cases" "$work/samples" "$work/unicode" "$work/huge"
mkdir -p "$work/cases" "$work/samples" "$work/unicode" "$work/huge"
work=$(realpath "$work")

# run ARG...: runs dorsik in the current folder, its output in $work/out and $work/err, its exit
# status in $rc. Bash builtins only where it runs once per file.
run() {
    if [ "$mode" = wine ]; then
        wine "$dorsik" "$@" >"$work/out" 2>"$work/err"
    else
        "$dorsik" "$@" >"$work/out" 2>"$work/err"
    fi
    rc=$?
    if [ "$mode" = wine ] && [ -n "$native" ]; then
        if ! "$native" "$@" 2>/dev/null | cmp -s - "$work/out"; then
            fail "native and Wine reports differ for: $*"
        fi
    fi
}

# expect LABEL STATUS EXPECTED ARG...: the whole report, byte for byte, and the status.
expect() {
    local label=$1 status=$2
    printf '%s' "$3" >"$work/want"
    shift 3
    run "$@"
    if [ "$rc" != "$status" ] || ! cmp -s "$work/want" "$work/out" || [ -s "$work/err" ]; then
        fail "$label: status $rc (want $status)"
        diff "$work/want" "$work/out" | head -20
        head -c 2000 "$work/err"
    else
        passed=$((passed + 1))
    fi
}

# Builder-made files with their expected reports.
cd "$work/cases"
if [ "$mode" = wine ]; then
    wine "$cases" . >/dev/null 2>&1
else
    "$cases" .
fi
shopt -s nullglob
expected_files=(*.expected)
[ ${#expected_files[@]} -gt 0 ] || fail "the case writer wrote nothing"
for e in "${expected_files[@]}"; do
    name=${e%.expected}
    # The trailing dot keeps the last LF through $(...).
    want=$(cat "$e"; echo .)
    expect "$name" 0 "${want%.}" "$name.exe"
done
cleaner=$(cat cleaner64.expected)$'\n'
# The loader's evidence for the loader_* files: each exits with code 42 only through the
# ExitProcess slot of its real import table, the one dorsik must read. A copy whose real
# ExitProcess name is spoiled must not reach 42, so the code shows which table was loaded. (The
# builder writes the real ExitProcess entry right before CreateToolhelp32Snapshot's: name 14
# bytes before it.)
if [ "$mode" = wine ]; then
    for image in loader_*.exe; do
        wine "$image" >/dev/null 2>&1
        got=$?
        cp "$image" spoiled.exe
        at=$(grep -abo CreateToolhelp32Snapshot spoiled.exe | head -n 1 | cut -d: -f1)
        printf 'X' | dd of=spoiled.exe bs=1 seek=$((at - 14 + 10)) conv=notrunc status=none
        wine spoiled.exe >/dev/null 2>&1
        spoiled=$?
        if [ "$got" != 42 ] || [ "$spoiled" = 42 ]; then
            fail "Wine loader on $image: exit $got (want 42), spoiled copy $spoiled (want other)"
        else
            passed=$((passed + 1))
        fi
    done
    rm -f spoiled.exe
    # Injection names whose zero is not in the file (the file goes on with letters after each).
    # Ended by the zero fill past the raw data, both bind: exit 42, which the program reaches
    # only when VirtualAllocEx and WriteProcessMemory both worked; with either name's last
    # letter changed it cannot. Ended at VirtualSize inside the raw data and the section's last
    # page, they do not bind under Wine, which maps the raw data up to the page's end: the
    # loader reads "VirtualAllocExAAA...". (Windows may copy no more than VirtualSize.)
    image=zero_tail_past_raw_data.exe
    wine "$image" >/dev/null 2>&1
    got=$?
    spoiled=""
    for name in VirtualAllocEx WriteProcessMemory; do
        cp "$image" spoiled.exe
        at=$(grep -abo "$name" spoiled.exe | head -n 1 | cut -d: -f1)
        printf 'Q' | dd of=spoiled.exe bs=1 seek=$((at + ${#name} - 1)) conv=notrunc status=none
        wine spoiled.exe >/dev/null 2>&1
        spoiled="$spoiled $?"
    done
    rm -f spoiled.exe
    if [ "$got" != 42 ] || [[ " $spoiled " == *" 42 "* ]]; then
        fail "Wine loader on $image: exit $got (want 42), spoiled names:$spoiled (want other)"
    else
        passed=$((passed + 1))
    fi
    wine zero_tail_past_virtual_size.exe >/dev/null 2>&1
    got=$?
    if [ "$got" = 42 ]; then
        fail "Wine loader on zero_tail_past_virtual_size.exe: exit 42, the names bound"
    else
        passed=$((passed + 1))
    fi
fi
expect "no argument" 1 $'DORSIK_RESULT=UNKNOWN\nREASON=No target supplied.\n'
expect "missing file" 0 $'DORSIK_RESULT=UNKNOWN\nREASON=FILE_READ_FAILED\n' missing.exe
mkdir -p folder.exe
expect "directory" 0 $'DORSIK_RESULT=UNKNOWN\nREASON=FILE_READ_FAILED\n' folder.exe
expect "second argument ignored" 0 "$cleaner" cleaner64.exe "no imports.exe"

# Turkish and CJK file names: read by their UTF-16 names on Windows, shown in UTF-8.
cd "$work/unicode"
for name in "ıİşçğ.exe" "文件 検査.exe"; do
    cp "$work/cases/cleaner64.exe" "$name"
    expect "file name $name" 0 "${cleaner/Target: cleaner64.exe/Target: $name}" "$name"
done

# Files larger than the memory the process may use: dorsik reads only the headers and the
# import tables, so they get their real reports. The address-space limit (16 GiB, room for Wine
# itself) would make a whole-file read fail, here and under Wine alike.
if [ "$mode" != sanitized ]; then
    cd "$work/huge"
    truncate -s 40G huge.exe && printf 'MZ' | dd of=huge.exe conv=notrunc status=none
    cp "$work/cases/cleaner64.exe" hugecleaner.exe && truncate -s 40G hugecleaner.exe
    saved_native=$native
    native=
    for file in huge.exe hugecleaner.exe; do
        (
            ulimit -v 16777216
            run "$file"
            printf '%s|%s|%s' "$rc" "$(cat "$work/out")" "$(cat "$work/err")" >"$work/huge/result"
        )
        if [ "$file" = huge.exe ]; then
            want=$'0|DORSIK_RESULT=UNKNOWN\nREASON=INVALID_PE|'
        else
            want="0|${cleaner/Target: cleaner64.exe/Target: $file}"
            want=${want%$'\n'}'|'
        fi
        if [ "$(cat "$work/huge/result")" != "$want" ]; then
            fail "40 GiB file $file: $(cat "$work/huge/result")"
        else
            passed=$((passed + 1))
        fi
    done
    native=$saved_native
    rm -f huge.exe hugecleaner.exe

    # A sparse 3 GiB file that starts as a valid program gets its normal report.
    cp "$work/cases/cleaner64.exe" big.exe && truncate -s 3G big.exe
    saved_native=$native
    native=
    expect "3 GiB file" 0 "${cleaner/Target: cleaner64.exe/Target: big.exe}" big.exe
    native=$saved_native
    rm -f big.exe
fi

# Real programs from the samples, built now with mingw-w64: PE32+ always, PE32 when the i686
# compiler is there.
cd "$work/samples"
report() {  # report NAME P T F R S COUNT VERDICT-AND-REASON
    printf 'DORSIK\n----------------------------\nTarget: %s\nPE: VALID\nIMPORT_TABLE=ANALYZED\n' "$1"
    printf 'ProcessEnumeration=%s\nProcessTermination=%s\nFileCleanup=%s\nRegistryCleanup=%s\n' "$2" "$3" "$4" "$5"
    printf 'ServiceControl=%s\nCleanupCapabilities=%s\n%s\n' "$6" "$7" "$8"
    printf 'FILE_MODIFIED=NO\nFILE_DELETED=NO\nFILE_EXECUTED=NO\n.'
}
compilers=(x86_64-w64-mingw32-gcc)
command -v i686-w64-mingw32-gcc >/dev/null && compilers+=(i686-w64-mingw32-gcc)
for cc in "${compilers[@]}"; do
    suffix=64
    [ "$cc" = i686-w64-mingw32-gcc ] && suffix=32
    for s in cleaner partial plain; do
        if ! "$cc" -O0 -o "$s$suffix.exe" "$root/samples/$s.c" -ladvapi32; then
            fail "could not build $s.c with $cc"
        fi
    done
    want=$(report cleaner$suffix.exe YES YES YES NO YES 4 \
        $'DORSIK_RESULT=POSSIBLE_CLEANER\nREASON=Process management, cleanup, and service-control capabilities were imported together.')
    expect "cleaner sample ($suffix-bit)" 0 "${want%.}" "cleaner$suffix.exe"
    want=$(report partial$suffix.exe YES YES YES NO NO 3 \
        $'DORSIK_RESULT=POSSIBLE_CLEANUP_CAPABILITY\nREASON=Process management and cleanup capabilities were detected, but the stronger cleaner pattern was not complete.')
    expect "partial sample ($suffix-bit)" 0 "${want%.}" "partial$suffix.exe"
    want=$(report plain$suffix.exe NO NO NO NO NO 0 \
        $'DORSIK_RESULT=NOT_DETECTED\nREASON=No sufficient cleaner capability pattern was detected.')
    expect "plain sample ($suffix-bit)" 0 "${want%.}" "plain$suffix.exe"
done

# The PE files that Wine ships: status 0, exactly one verdict line, nothing on standard error.
# Natively every file; under the sanitizers every fifth; under Wine, where each start costs a
# good part of a second, a spread of about 30.
if [ -d "$winedir" ]; then
    cd "$winedir"
    files=(*)
    step=1
    [ "$mode" = sanitized ] && step=5
    [ "$mode" = wine ] && step=$(((${#files[@]} + 29) / 30))
    smoke=0
    for ((i = 0; i < ${#files[@]}; i += step)); do
        f=${files[i]}
        [ -f "$f" ] || continue
        run "$f"
        verdicts=0
        while IFS= read -r line; do
            [[ $line == DORSIK_RESULT=* ]] && verdicts=$((verdicts + 1))
        done <"$work/out"
        if [ "$rc" != 0 ] || [ "$verdicts" != 1 ] || [ -s "$work/err" ]; then
            fail "Wine file $f: status $rc, $verdicts verdict lines, standard error: $(head -c 300 "$work/err")"
        fi
        smoke=$((smoke + 1))
    done
    echo "smoke run over $smoke of Wine's PE files"
    passed=$((passed + 1))
else
    echo "note: $winedir missing: smoke run left out"
fi

echo "dorsik programs ($mode): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
