#!/usr/bin/env python3
"""The metadata reader against Mono's disassembler on real assemblies.

For each assembly, `monodis --implmap` and `monodis --memberref` list the platform calls and
the member references; clr_dump prints what the reader found. Every ImplMap row must match in
order (import name, module), and every MemberRef row whose parent monodis shows as a top-level
TypeRef must read as the namespace, type and member that monodis resolves it to.
    clr_monodis_test.py MONODIS CLR_DUMP ASSEMBLY...
"""
import re
import subprocess
import sys


def monodis(tool, option, path):
    return subprocess.run([tool, option, path], capture_output=True, text=True,
                          check=True).stdout


def implmap(tool, path):
    rows = []
    for line in monodis(tool, "--implmap", path).splitlines():
        found = re.match(r"^\d+: .* \((\S+) (.+)\)$", line)
        if found:
            rows.append((found.group(2), found.group(1)))
    return rows


def memberref(tool, path):
    """{row: "Namespace.Type.member"} for rows with a top-level TypeRef parent."""
    rows = {}
    row = None
    for line in monodis(tool, "--memberref", path).splitlines():
        head = re.match(r"^(\d+): (\w+)\[", line)
        if head:
            row = int(head.group(1)) if head.group(2) == "TypeRef" else None
            continue
        resolved = re.match(r"^\s+Resolved: \[[^\]]*\](.*)$", line)
        if resolved and row is not None and "/" not in resolved.group(1):
            rows[row] = resolved.group(1)
            row = None
    return rows


def main():
    tool, dump, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = 0
    compared = 0
    for path in paths:
        out = subprocess.run([dump, path], capture_output=True, text=True, check=True).stdout
        lines = [line.split("\t") for line in out.splitlines()]
        status = lines[0]
        calls = [(f[1], f[2]) for f in lines if f[0] == "P"]
        members = [f[1:] for f in lines if f[0] == "M"]
        if status[2] != "READ" or status[3] != "0":
            print(f"{path}: status {status[2]}, {status[3]} rows skipped")
            failures += 1
            continue
        expected_calls = implmap(tool, path)
        if calls != expected_calls:
            print(f"{path}: platform calls differ\n  reader:  {calls[:5]}\n  monodis: "
                  f"{expected_calls[:5]}")
            failures += 1
        for row, name in memberref(tool, path).items():
            compared += 1
            if row > len(members):
                print(f"{path}: MemberRef row {row} missing")
                failures += 1
                break
            namespace, type_name, member = members[row - 1]
            ours = (namespace + "." if namespace else "") + type_name + "." + member
            if ours != name:
                print(f"{path}: MemberRef row {row}: reader {ours}, monodis {name}")
                failures += 1
                break
    print(f"{len(paths)} assemblies, {compared} member references compared, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
