"""Travesk1: does a Windows program file look packed or obfuscated?

Usage: python Travesk1.py "<path>"

Reads the file (never changes or runs it) and looks for four signs that its real code is
hidden until it runs:

  packer section name        a section named as a common packer names its sections
  high-entropy code          an executable section whose bytes look compressed or encrypted
  high-entropy data          another section, resources aside, that looks compressed
  entry point outside code   the entry point lies in no section, or in one that is not
                             executable
  loader-only imports        the import table asks for little more than the functions that
                             load libraries and look up functions at run time

Each sign adds points; 2 or more points give "Result: SUSPICIOUS", fewer "Result: CLEAN".
A file that cannot be read or is not a PE image gives "Result: UNKNOWN". The result line
comes first; the reasons follow on lines of their own. Exit status: 0 whenever a path was
given, 1 without one.

Python 3 standard library only.
"""

import collections
import math
import mmap
import struct
import sys

SUSPICIOUS_FROM = 2

# Entropy in bits per byte. Compiled code sits near 6; compressed or encrypted bytes near 8.
HIGH_ENTROPY = 7.2
# Sections smaller than this say too little for their entropy to mean anything.
ENTROPY_MIN_BYTES = 1024
# Larger sections are sampled in evenly spaced blocks, so a huge file stays quick.
ENTROPY_SAMPLE_BYTES = 1024 * 1024
ENTROPY_BLOCK = 64 * 1024

# Section names that packers and protectors give their sections (compared case-insensitively).
# Names that compilers also use (".stab" for debug information, for one) stay out.
PACKER_SECTION_NAMES = {
    "upx0", "upx1", "upx2", "upx!", ".upx", ".aspack", ".adata", "aspack", ".mpress1",
    ".mpress2", ".petite", "pec1", "pec2", "pec2to", ".nsp0", ".nsp1", ".nsp2", "nsp0", "nsp1",
    "nsp2", "fsg!", ".packed", ".perplex", "mew", "kkrunchy", ".themida", "themida", ".vmp0",
    ".vmp1", ".vmp2", ".enigma1", ".enigma2", ".yp", ".y0da", "pelocknt", ".spack", ".upack",
    ".bydwing", "pebundle", "pepack!!", ".svkp", ".taz", ".maskpe", ".sforce3", "rcryptor",
    ".rpcrypt", ".ccg", ".boom", "bitarts", "!epack", ".winlice", "winlicen", ".neolite",
    "neolite", ".mackt", ".pelock", ".seau", ".charmve",
}

# What a packed program still needs to import: loading libraries and finding functions at run
# time, making memory writable and executable, and leaving.
LOADER_FUNCTIONS = {
    "LoadLibraryA", "LoadLibraryW", "LoadLibraryExA", "LoadLibraryExW", "GetProcAddress",
    "GetModuleHandleA", "GetModuleHandleW", "VirtualAlloc", "VirtualFree", "VirtualProtect",
    "ExitProcess", "LdrLoadDll", "LdrGetProcedureAddress",
}
LIBRARY_LOADERS = {"LoadLibraryA", "LoadLibraryW", "LoadLibraryExA", "LoadLibraryExW",
                   "GetModuleHandleA", "GetModuleHandleW", "LdrLoadDll"}
FUNCTION_FINDERS = {"GetProcAddress", "LdrGetProcedureAddress"}

IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_MEM_EXECUTE = 0x20000000

MAX_SECTIONS = 96          # the loader's own limit
MAX_DESCRIPTORS = 4096     # bounds every walk, whatever the counts in the file say
MAX_THUNKS = 65536
MAX_NAME = 512


class NotPE(Exception):
    """The file is not a PE image this check can read."""


class Image:
    """Bounded little-endian reads over the file's bytes."""

    def __init__(self, data):
        self.data = data
        self.size = len(data)

    def fits(self, offset, length):
        return 0 <= offset and 0 <= length and offset <= self.size and length <= self.size - offset

    def u16(self, offset):
        if not self.fits(offset, 2):
            raise NotPE("truncated at offset %d" % offset)
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        if not self.fits(offset, 4):
            raise NotPE("truncated at offset %d" % offset)
        return struct.unpack_from("<I", self.data, offset)[0]

    def u64(self, offset):
        if not self.fits(offset, 8):
            raise NotPE("truncated at offset %d" % offset)
        return struct.unpack_from("<Q", self.data, offset)[0]

    def cstring(self, offset, limit=MAX_NAME):
        """Bytes from offset up to a zero byte, the limit or the end of the file."""
        if not self.fits(offset, 0):
            return None
        end = min(self.size, offset + limit)
        stop = self.data.find(b"\0", offset, end)
        if stop < 0:
            stop = end
        return bytes(self.data[offset:stop])


def printable(raw):
    """Text for the report: control and non-ASCII bytes become '?', so a name stays on its line."""
    return "".join(chr(b) if 0x20 <= b < 0x7F else "?" for b in raw)


def parse_headers(img):
    if img.size < 64 or img.data[0:2] != b"MZ":
        raise NotPE("no MZ header")
    nt = img.u32(0x3C)
    if not img.fits(nt, 24) or img.data[nt:nt + 4] != b"PE\0\0":
        raise NotPE("no PE signature")
    section_count = img.u16(nt + 6)
    optional_size = img.u16(nt + 20)
    opt = nt + 24
    magic = img.u16(opt)
    if magic == 0x10B:
        directories_at, count_at = 96, 92
    elif magic == 0x20B:
        directories_at, count_at = 112, 108
    else:
        raise NotPE("unknown optional header magic 0x%X" % magic)
    headers = {
        "pe32plus": magic == 0x20B,
        "entry": img.u32(opt + 16),
        "directory_count": min(img.u32(opt + count_at), 16)
        if optional_size >= count_at + 4 else 0,
        "directories_at": opt + directories_at,
        "optional_size": optional_size,
        "opt": opt,
        "sections": [],
    }
    table = opt + optional_size
    for i in range(min(section_count, MAX_SECTIONS)):
        at = table + i * 40
        if not img.fits(at, 40):
            break
        raw_name = bytes(img.data[at:at + 8]).split(b"\0", 1)[0]
        headers["sections"].append({
            "name": raw_name,
            "virtual_size": img.u32(at + 8),
            "rva": img.u32(at + 12),
            "raw_size": img.u32(at + 16),
            "raw_offset": img.u32(at + 20),
            "characteristics": img.u32(at + 36),
        })
    return headers


def directory(img, headers, index):
    if index >= headers["directory_count"]:
        return 0, 0
    at = headers["directories_at"] + index * 8
    if at + 8 - headers["opt"] > headers["optional_size"]:
        return 0, 0
    return img.u32(at), img.u32(at + 4)


def rva_to_offset(headers, rva):
    """File offset of an RVA, or None when no section's raw data holds it."""
    for s in headers["sections"]:
        start = s["rva"]
        if start <= rva < start + s["raw_size"]:
            return s["raw_offset"] + (rva - start)
    return None


def section_at(headers, rva):
    """The section whose memory span holds the RVA; the first one wins, as for the loader."""
    for s in headers["sections"]:
        span = max(s["virtual_size"], s["raw_size"])
        if s["rva"] <= rva < s["rva"] + span:
            return s
    return None


def entropy(img, offset, length):
    """Shannon entropy (bits per byte) of the section's bytes that lie in the file."""
    if not img.fits(offset, 0):
        return None
    length = min(length, img.size - offset)
    if length < ENTROPY_MIN_BYTES:
        return None
    if length <= ENTROPY_SAMPLE_BYTES:
        blocks = [(offset, length)]
    else:
        step = length // (ENTROPY_SAMPLE_BYTES // ENTROPY_BLOCK)
        blocks = [(offset + i * step, ENTROPY_BLOCK)
                  for i in range(ENTROPY_SAMPLE_BYTES // ENTROPY_BLOCK)]
    counts = collections.Counter()
    total = 0
    for start, size in blocks:
        chunk = bytes(img.data[start:start + size])
        counts.update(chunk)
        total += len(chunk)
    result = 0.0
    for c in counts.values():
        p = c / total
        result -= p * math.log2(p)
    return result


def imported_names(img, headers):
    """(dll count, names imported by name, entries imported by ordinal) or None without imports."""
    rva, size = directory(img, headers, 1)
    if rva == 0 or size == 0:
        return None
    at = rva_to_offset(headers, rva)
    if at is None:
        return None
    thunk_size = 8 if headers["pe32plus"] else 4
    ordinal_flag = 1 << (thunk_size * 8 - 1)
    dlls, names, ordinals = 0, set(), 0
    for d in range(MAX_DESCRIPTORS):
        desc = at + d * 20
        if not img.fits(desc, 20):
            break
        lookup, name_rva, address = img.u32(desc), img.u32(desc + 12), img.u32(desc + 16)
        if lookup == 0 and name_rva == 0 and address == 0:
            break
        dlls += 1
        table = rva_to_offset(headers, lookup or address)
        if table is None:
            continue
        for t in range(MAX_THUNKS):
            entry_at = table + t * thunk_size
            if not img.fits(entry_at, thunk_size):
                break
            value = img.u64(entry_at) if thunk_size == 8 else img.u32(entry_at)
            if value == 0:
                break
            if value & ordinal_flag:
                ordinals += 1
                continue
            hint_at = rva_to_offset(headers, value & 0x7FFFFFFF)
            if hint_at is None:
                continue
            raw = img.cstring(hint_at + 2)
            if raw:
                names.add(raw.decode("latin-1"))
    return dlls, names, ordinals


def analyze(data):
    """Returns (points, reasons) for a PE image; raises NotPE when it cannot be read as one."""
    img = Image(data)
    headers = parse_headers(img)
    sections = headers["sections"]
    if not sections:
        raise NotPE("no section table")
    points, reasons = 0, []

    packer_names = [s for s in sections if s["name"].lower().decode("latin-1") in
                    PACKER_SECTION_NAMES]
    if packer_names:
        points += 2
        reasons.append("packer section names: "
                       + ", ".join('"%s"' % printable(s["name"]) for s in packer_names))

    for s in sections:
        value = entropy(img, s["raw_offset"], s["raw_size"])
        if value is None or value < HIGH_ENTROPY:
            continue
        name = printable(s["name"])
        if s["characteristics"] & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE):
            points += 2
            reasons.append('executable section "%s" has entropy %.2f: compressed or encrypted'
                           % (name, value))
        elif s["name"].lower() != b".rsrc":
            # Icons and other resources are often compressed already; other data rarely is.
            points += 1
            reasons.append('section "%s" has entropy %.2f: compressed or encrypted data'
                           % (name, value))

    entry = headers["entry"]
    if entry != 0:
        holder = section_at(headers, entry)
        if holder is None:
            points += 2
            reasons.append("entry point 0x%X lies in no section" % entry)
        elif not holder["characteristics"] & IMAGE_SCN_MEM_EXECUTE:
            points += 2
            reasons.append('entry point 0x%X lies in section "%s", which is not executable'
                           % (entry, printable(holder["name"])))

    imports = imported_names(img, headers)
    if imports is not None:
        dlls, names, ordinals = imports
        others = len(names - LOADER_FUNCTIONS) + ordinals
        # A packer keeps the loader functions and at most one function from each other DLL,
        # so that the loader maps it.
        if names & LIBRARY_LOADERS and names & FUNCTION_FINDERS and others <= max(2, dlls - 1):
            points += 2
            reasons.append("the import table is reduced to loader functions (%s) and %d other"
                           " entries from %d DLLs"
                           % (", ".join(sorted(names & LOADER_FUNCTIONS)), others, dlls))
    return points, reasons


def read_file(path):
    """The file's bytes, mapped rather than copied; None when it cannot be read or is empty."""
    with open(path, "rb") as f:
        f.seek(0, 2)
        if f.tell() == 0:
            return None
        f.seek(0)
        return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


def emit(lines):
    out = "".join(line + "\n" for line in lines).encode("utf-8", "replace")
    sys.stdout.buffer.write(out)
    sys.stdout.buffer.flush()


def main(argv):
    if len(argv) < 2:
        emit(["Result: UNKNOWN", "Reason: no file given"])
        return 1
    try:
        data = read_file(argv[1])
        if data is None:
            emit(["Result: UNKNOWN", "Reason: the file is empty"])
            return 0
        try:
            points, reasons = analyze(data)
        finally:
            data.close()
    except NotPE as e:
        emit(["Result: UNKNOWN", "Reason: not a PE image (%s)" % e])
        return 0
    except (OSError, ValueError) as e:
        emit(["Result: UNKNOWN", "Reason: the file cannot be read (%s)" % type(e).__name__])
        return 0
    except Exception as e:  # a malformed file must give an answer, never a traceback
        emit(["Result: UNKNOWN", "Reason: the file cannot be analyzed (%s)" % type(e).__name__])
        return 0
    verdict = "SUSPICIOUS" if points >= SUSPICIOUS_FROM else "CLEAN"
    emit(["Result: " + verdict]
         + ["Reason: " + r for r in reasons]
         + ["Points: %d (suspicious from %d)" % (points, SUSPICIOUS_FROM),
            "FILE_MODIFIED=NO"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
