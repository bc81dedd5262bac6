#!/usr/bin/env python3
"""Programs that reach their functions without names the other checks see, built with
mingw-w64 and run under Wine, then judged by the native tools as the scan judges them.

  hidden_calls_test.py NATIVE_BIN WORK

Each program exits with 42 under Wine only when its technique's calls really resolved; its
broken twin must not. The deciding tool must call each SUSPICIOUS with Python (Travesk1.py's
answer) and without it (UNKNOWN), and the innocent twin of the same toolchain CLEAN.
The hash constants and XOR-ed names are worked out here, from the hashes' definitions, and
passed to the compiler: the programs hold only those constants, never the names. The ordinal
imports are linked through import libraries made here (dlltool, NONAME) with the ordinals that
Wine's own DLLs export, read from their export tables."""
import os
import struct
import subprocess
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
source = os.path.join(here, "hidden_calls")
native = os.path.abspath(sys.argv[1])
work = os.path.abspath(sys.argv[2])
os.makedirs(work, exist_ok=True)

CC = "x86_64-w64-mingw32-gcc"
DLLTOOL = "x86_64-w64-mingw32-dlltool"
WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
CLEANER = ["CreateToolhelp32Snapshot", "Process32NextW", "TerminateProcess", "DeleteFileW",
           "OpenSCManagerW", "DeleteService"]
INJECTOR = ["VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread"]
PLAIN = ["GetTickCount", "Sleep"]
ALL = CLEANER + INJECTOR + PLAIN + ["LoadLibraryA"]


def ror13(name):
    h = 0
    for c in name.encode():
        h = (((h >> 13) | (h << 19)) + c) & 0xFFFFFFFF
    return h


def crc32(name):
    return zlib.crc32(name.encode()) & 0xFFFFFFFF


def hash_flags(hasher):
    return ["-DHASH_%s=0x%08Xu" % (n.upper(), hasher(n)) for n in ALL]


def xor_flags():
    flags = []
    for n in ALL:
        coded = "".join("\\x%02x" % (b ^ 0x5A) for b in n.encode() + b"\0")
        flags.append('-DXNAME_%s="%s"' % (n.upper(), coded))
    return flags


def stack_flags(broken):
    flags = []
    for n in ALL:
        text = n
        if broken and n in ("TerminateProcess", "WriteProcessMemory", "Sleep"):
            text = n[:-1] + "x"
        stores = "".join("s[%d]=%d;" % (i, b) for i, b in enumerate(text.encode() + b"\0"))
        flags.append("-DSTACK_%s=%s" % (n.upper(), stores.rstrip(";")))
    return flags


def export_ordinals(path):
    """Name -> ordinal from the export table of the PE file at `path` (Wine's own DLLs: the
    ordinals its loader binds)."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional = struct.unpack_from("<HxxxxxxxxxxxxH", data, pe + 6)
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    export_rva = struct.unpack_from("<I", data, pe + 24 + (112 if magic == 0x20B else 96))[0]
    table = [struct.unpack_from("<IIII", data, pe + 24 + optional + 40 * i + 8)
             for i in range(sections)]

    def offset(rva):
        for vsize, va, rsize, raw in table:
            if va <= rva < va + max(vsize, rsize):
                return rva - va + raw
        raise ValueError("RVA %x not in a section" % rva)

    at = offset(export_rva)
    base, _, count, _, names, ordinals = struct.unpack_from("<IIIIII", data, at + 16)
    out = {}
    for i in range(count):
        name_at = offset(struct.unpack_from("<I", data, offset(names) + 4 * i)[0])
        name = data[name_at:data.index(b"\0", name_at)].decode()
        out[name] = base + struct.unpack_from("<H", data, offset(ordinals) + 2 * i)[0]
    return out


def ordinal_library(dll, functions, broken):
    """An import library for `dll` that imports `functions` by ordinal only (NONAME), with
    the ordinals Wine's DLL exports; `broken` puts an ordinal it does not export first."""
    ordinals = export_ordinals(os.path.join(WINE_DLLS, dll))
    lines = ["LIBRARY %s" % dll.upper(), "EXPORTS"]
    for i, name in enumerate(functions):
        number = 65000 if broken and i == 0 else ordinals[name]
        lines.append("%s @%d NONAME" % (name, number))
    stem = os.path.join(work, "%s%s" % (dll.split(".")[0], "_broken" if broken else ""))
    with open(stem + ".def", "w") as f:
        f.write("\n".join(lines) + "\n")
    made = run([DLLTOOL, "-d", stem + ".def", "-l", stem + ".a", "-m", "i386:x86-64"])
    if made.returncode != 0:
        raise RuntimeError(made.stdout.decode())
    return stem + ".a"


# name, source, flags, works (exit 42 expected), verdict
def cases():
    out = []
    for label, hasher, define in (("ROR13", ror13, []), ("CRC32", crc32, ["-DHASH_CRC32"])):
        for names, nd in (("cleaner", []), ("injector", ["-DNAMES_INJECTOR"])):
            base = define + nd + hash_flags(hasher)
            out.append(("%s %s by hash" % (names, label), "resolve_by_hash.c", base, True,
                        "SUSPICIOUS"))
            out.append(("%s %s by hash, one constant broken" % (names, label),
                        "resolve_by_hash.c", base + ["-DBROKEN"], False, None))
        out.append(("plain functions by %s hash" % label, "resolve_by_hash.c",
                    define + ["-DNAMES_PLAIN"] + hash_flags(hasher), True, "CLEAN"))
    for form, flags in (("XOR-ed", lambda b: ["-DFORM_XOR"] + xor_flags()),
                        ("stack-built", lambda b: ["-DFORM_STACK"] + stack_flags(b))):
        for names, nd in (("cleaner", []), ("injector", ["-DNAMES_INJECTOR"])):
            out.append(("%s names, %s" % (form, names), "hidden_names.c", nd + flags(False),
                        True, "SUSPICIOUS"))
            out.append(("%s names, %s, broken" % (form, names), "hidden_names.c",
                        nd + flags(True) + ["-DBROKEN"], False, None))
        out.append(("%s plain names" % form, "hidden_names.c", ["-DNAMES_PLAIN"] + flags(False),
                    True, "CLEAN"))
    for label, nd in (("native allocate, write, start", []),
                      ("section mapped, thread started", ["-DROUTE_SECTION"])):
        out.append((label, "native_routes.c", nd + ["-lntdll"], True, "SUSPICIOUS"))
        out.append((label + ", broken", "native_routes.c", nd + ["-lntdll", "-DBROKEN"], False,
                    None))
    out.append(("plain allocation and thread", "native_routes.c", ["-DROUTE_PLAIN"], True,
                "CLEAN"))
    service = ["DeleteService", "OpenSCManagerW"]
    out.append(("advapi32 by ordinal", "by_ordinal.c",
                [ordinal_library("advapi32.dll", service, False)], True, "SUSPICIOUS"))
    out.append(("advapi32 by an ordinal it does not export", "by_ordinal.c",
                [ordinal_library("advapi32.dll", service, True)], False, None))
    out.append(("ws2_32 by ordinal, as sockets programs link", "by_ordinal.c",
                ["-DPLAIN", ordinal_library("ws2_32.dll", ["WSAStartup", "WSACleanup"], False)],
                True, "CLEAN"))
    return out


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def first(text, key):
    for line in text.decode("latin-1").split("\n"):
        line = line.strip()
        if line.startswith(key):
            return line[len(key):].strip()
    return "UNKNOWN"


def verdict(text):
    for word in ("SUSPICIOUS", "CLEAN"):
        if b"Kelvarotha:\n" + word.encode() in text:
            return word
    return "UNKNOWN"


def main():
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL="C.UTF-8")
    if not env.get("WINEPREFIX"):
        prefix = os.path.join(work, "wineprefix")
        env["WINEPREFIX"] = prefix
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            run(["wineboot", "-i"], env=env)
            run(["wineserver", "-w"], env=env)
    failed = 0
    table = cases()
    for index, (name, src, flags, works, want) in enumerate(table):
        exe = os.path.join(work, "p%02d.exe" % index)
        built = run([CC, "-O2", "-o", exe, os.path.join(source, src)] + flags)
        if built.returncode != 0:
            print("FAIL %s: does not build\n%s" % (name, built.stdout.decode()))
            failed += 1
            continue
        status = run(["wine", exe], env=env, timeout=120).returncode
        if (status == 42) != works:
            print("FAIL %s: exit code %d under Wine" % (name, status))
            failed += 1
            continue
        if want is None:
            continue
        t2 = first(run([os.path.join(native, "travesk2"), exe]).stdout, "Result:")
        t3 = first(run([os.path.join(native, "travesk3"), exe]).stdout, "Result:")
        dorsik = first(run([os.path.join(native, "dorsik"), exe]).stdout, "DORSIK_RESULT=")
        t1 = first(run([sys.executable, os.path.join(native, "Travesk1.py"), exe]).stdout,
                   "Result:")
        for mode, travesk1 in (("with Python", t1), ("without Python", "UNKNOWN")):
            out = run([os.path.join(native, "analyzer"), exe, travesk1, t2, t3, "UNSIGNED",
                       dorsik]).stdout
            got = verdict(out)
            if got != want:
                print("FAIL %s, %s: %s, not %s\n%s" % (name, mode, got, want, out.decode()))
                failed += 1
    print("%d cases, %d failed" % (len(table), failed))
    return 1 if failed else 0


sys.exit(main())
