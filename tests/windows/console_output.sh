#!/usr/bin/env bash
# console_output.sh CARD: a report written to a console shows every name as it is, and one
# redirected to a file keeps its exact UTF-8 bytes. Wine gives a program a console when it is
# started on a terminal; `script` supplies one. There Wine, like Windows, reads bytes written
# with WriteFile in the console's code page (437), so UTF-8 would show as mojibake
# ("─░stanbul"); the programs write to a console through WriteConsoleW instead.
set -u
card=$1
name='C:\İstanbul 日本 ü.exe'
want="Target: \"$name\""
status=0
# The terminal's copy, without Wine's cursor and line control sequences and CRs.
on_console=$(script -qc "wine '$card' '$name' 2>/dev/null" /dev/null </dev/null |
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r')
if grep -qxF "$want" <<<"$on_console"; then
    echo "ok the console shows $name"
else
    echo "FAIL: the console does not show $want; it shows:"
    grep '^Target' <<<"$on_console" | od -c | head -n 6
    status=1
fi
# Redirected: the very bytes, LF line ends, no conversion.
redirected=$(wine "$card" "$name" 2>/dev/null | od -An -tx1 | tr -d ' \n')
want_bytes=$(printf '%s\n' "$want" | od -An -tx1 | tr -d ' \n')
if [[ $redirected == *"$want_bytes"* ]]; then
    echo "ok redirected output keeps the UTF-8 bytes"
else
    echo "FAIL: redirected output lacks the UTF-8 line $want"
    status=1
fi
exit $status
