#!/usr/bin/env bash
# Every shipped Windows program is a 64-bit PE that statically imports only DLLs that Windows
# always takes from the system folder, and carries the manifest: asInvoker, and the supportedOS
# entries for Vista, 7, 8, 8.1 and 10.
# Windows looks for any other imported DLL in the program's own folder first, where whoever can
# write there could plant one ("Dynamic-link library search order"). Always from the system
# folder come: the known DLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\
# KnownDLLs; the list below holds those every version from Vista to 10 has), ntdll.dll (mapped
# into every process before the program) and the API sets (api-ms-win-*, ext-ms-win-*), which
# the loader resolves itself. Anything else (WINTRUST.dll, CRYPT32.dll, ...) must be loaded at
# run time from the system folder.
set -u
bin=$1
objdump=x86_64-w64-mingw32-objdump
known='advapi32|comdlg32|gdi32|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|setupapi|shell32|shlwapi|user32|wldap32|ws2_32'
status=0
shipped=0
for exe in "$bin"/*.exe; do
    case "$(basename "$exe")" in *_tests.exe | *_test.exe | fuzz_* | stand_in_* | sample_*) continue ;; esac
    shipped=$((shipped + 1))
    name=$(basename "$exe")
    if ! "$objdump" -f "$exe" | grep -q 'file format pei-x86-64'; then
        echo "FAIL $name: not a 64-bit PE"; status=1
    fi
    imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
    if [ -z "$imports" ]; then
        echo "FAIL $name: objdump shows no imports at all"; status=1
    fi
    bad=$(grep -viE "^($known|ntdll|api-ms-win-.*|ext-ms-win-.*)\.dll\$" <<<"$imports")
    if [ -n "$bad" ]; then
        echo "FAIL $name: imports DLLs that Windows may take from beside the program:" $bad; status=1
    fi
    # The manifest is resource type 24, id 1; windres stores it as plain UTF-8 text.
    manifest=$(strings -n 8 "$exe" | sed -n '/<assembly/,/<\/assembly>/p')
    for want in 'level="asInvoker"' e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
        4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
        if ! grep -q -- "$want" <<<"$manifest"; then
            echo "FAIL $name: manifest lacks $want"; status=1
        fi
    done
    [ $status -eq 0 ] && echo "ok $name"
done
if [ "$shipped" -eq 0 ]; then
    echo "FAIL: no programs in $bin"; status=1
fi
exit $status
