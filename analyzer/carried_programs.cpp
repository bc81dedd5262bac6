#include "carried_programs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>

#include "ascii.h"
#include "file_stream.h"
#include "import_walker.h"
#include "pe_image.h"
#include "resource_walk.h"

namespace {

// Bytes looked at first in each piece of resource data and in the overlay: enough for the DOS
// header of a plain or XORed image and the first bytes of a compressed stream.
constexpr std::size_t kPieceHead = 0x40;
// Decoded bytes that hold a carried image's headers: then its section table tells how much
// more to decode.
constexpr std::size_t kHeadBytes = 4096;
// Input read per step while decoding.
constexpr std::size_t kInputChunk = std::size_t{64} << 10;
// Exported names looked at in one DLL's export directory.
constexpr std::uint32_t kMaxExportNames = 65536;

// Thrown by a visitor when the DLLs of one program have used up their share of import entries.
struct EntriesUsedUp {};

// The walk of one image's import tables: the names wanted and the count, every entry spent
// from a budget shared by the walks of one file's carried programs or DLLs.
struct ImportReading {
    CarriedImage* out = nullptr;
    const NameWanted* wanted = nullptr;
    std::size_t* entriesLeft = nullptr;  // a budget shared by several walks, or none

    void spend() {
        if (entriesLeft != nullptr) {
            if (*entriesLeft == 0) {
                throw EntriesUsedUp{};
            }
            --*entriesLeft;
        }
    }

    ImportWalk walk(const PeLayout& layout, const ReadAt& read) {
        ImportVisitor visitor;
        visitor.descriptor = [this] { spend(); };
        visitor.name = [this](const std::string& name) {
            spend();
            ++out->importCount;
            if ((*wanted)(name)) {
                out->names.push_back(name);
            }
        };
        visitor.ordinal = [this] {
            spend();
            ++out->importCount;
        };
        visitor.longName = visitor.ordinal;
        return walkImports(layout, read, visitor, kMaxImportNameLength, ImportTables::Both);
    }
};

// Judges the image behind `read` (`size` bytes): false when it is no PE image. When the shared
// budget `entriesLeft` runs out, what was read counts and `entriesLeft` is 0.
bool judgeReader(const ReadAt& read,
                 std::uint64_t size,
                 const NameWanted& wanted,
                 CarriedImage& out,
                 PeLayout& layout,
                 std::size_t* entriesLeft = nullptr) {
    if (!decodePeLayout(read, size, layout) || !getNTHeaders(layout)) {
        return false;
    }
    ImportReading reading{&out, &wanted, entriesLeft};
    try {
        reading.walk(layout, read);
    } catch (const EntriesUsedUp&) {
    }
    return true;
}

ReadAt memoryReader(ByteView bytes) {
    return [bytes](std::uint64_t offset, std::uint8_t* to, std::size_t count) -> std::size_t {
        if (offset >= bytes.size()) {
            return 0;
        }
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() - offset));
        std::memcpy(to, bytes.data() + offset, n);
        return n;
    };
}

// The `size` bytes of `read` from `start` on, as a file of their own; with `key`, each byte
// XORed with it.
ReadAt pieceReader(const ReadAt& read, std::uint64_t start, std::uint64_t size, std::uint8_t key) {
    return [read, start, size, key](std::uint64_t offset, std::uint8_t* to,
                                    std::size_t count) -> std::size_t {
        if (offset >= size) {
            return 0;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
        const std::size_t got = read(start + offset, to, n);
        if (key != 0) {
            for (std::size_t i = 0; i < got; ++i) {
                to[i] ^= key;
            }
        }
        return got;
    };
}

// A piece of the file that may hold a program.
struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string where;
    bool deflate = false;  // known to be a raw deflate stream (an installer's compressed file)
};

// An NSIS installer's data, as its stub finds it at the start of the overlay: a first header
// (flags, 0xDEADBEEF, "NullsoftInst", the header's size, the size of everything from the first
// header on), then blocks, each a 4-byte length (top bit: compressed) and its bytes: the
// installer's header first, then one block per file. Compressed with zlib and not solid, each
// block is a raw deflate stream; solid or LZMA- and bzip2-compressed data is not read.
constexpr std::size_t kNsisFirstHeader = 28;
constexpr std::size_t kMaxInstallerBlocks = 256;

std::vector<Piece> nsisFiles(const ReadAt& read, std::uint64_t at, std::uint64_t fileSize) {
    std::vector<Piece> out;
    std::uint8_t first[kNsisFirstHeader];
    if (read(at, first, sizeof first) != sizeof first) {
        return out;
    }
    const ByteView view(first, sizeof first);
    if (le32(view, 4) != 0xDEADBEEFu || std::memcmp(first + 8, "NullsoftInst", 12) != 0) {
        return out;
    }
    const std::uint64_t end = std::min<std::uint64_t>(fileSize, at + le32(view, 24));
    std::uint64_t block = at + kNsisFirstHeader;
    for (std::size_t n = 0; n < kMaxInstallerBlocks && block + 4 <= end; ++n) {
        std::uint8_t length[4];
        if (read(block, length, 4) != 4) {
            break;
        }
        const std::uint32_t word = le32(ByteView(length, 4), 0);
        const std::uint64_t size = word & 0x7FFFFFFFu;
        if (size > end - block - 4) {
            break;
        }
        if (n > 0 && size >= 0x40) {  // block 0 is the installer's own header
            out.push_back({block + 4, size, "NSIS installer file " + std::to_string(n),
                           (word & 0x80000000u) != 0});
        }
        block += 4 + size;
    }
    return out;
}

// Resource types whose data has a format of its own (icons, bitmaps, dialogs, strings, version
// information, manifests...): no program hides there unnoticed by that format's reader.
bool formattedType(std::uint32_t type) {
    return (type >= 1 && type <= 9) || type == 11 || type == 12 || type == 14 || type == 16 ||
           type == 17 || (type >= 19 && type <= 24);
}

std::string resourceLabel(const ResourceData& r) {
    std::string label = r.namedType ? "resource of a named type"
                        : r.type == pe::kResourceTypeRcdata
                            ? "RCDATA"
                            : "resource type " + std::to_string(r.type);
    label += r.namedName ? " (named)" : " " + std::to_string(r.name);
    return label;
}

// Where the bytes past the last section's raw data begin, or the file size when none follow.
std::uint64_t overlayStart(const PeLayout& layout) {
    std::uint64_t start = 0;
    for (const PeSection& s : layout.sections) {
        if (s.SizeOfRawData != 0) {
            start =
                std::max<std::uint64_t>(start, std::uint64_t{s.PointerToRawData} + s.SizeOfRawData);
        }
    }
    return start == 0 ? layout.fileSize : std::min(start, layout.fileSize);
}

bool startsAsImage(const std::uint8_t* head, std::size_t size) {
    return size >= 0x40 && head[0] == 'M' && head[1] == 'Z';
}

// The bytes a PE image needs whose first `have` bytes (its headers) are in `head`: the end of
// its furthest section's raw data, or `limit` when the headers do not tell.
std::size_t imageBytesNeeded(ByteView head, std::size_t limit) {
    PeLayout layout;
    if (!decodePeLayout(memoryReader(head), head.size(), layout) || !sectionTableComplete(layout)) {
        return limit;
    }
    std::uint64_t end = layout.SizeOfHeaders;
    for (const PeSection& s : layout.sections) {
        end = std::max<std::uint64_t>(end, std::uint64_t{s.PointerToRawData} + s.SizeOfRawData);
    }
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(end, 0x40), limit));
}

// Inflates the stream at `piece` (zlib, gzip or raw deflate by `windowBits`) while it decodes
// to a PE image, up to what the image's headers say it needs and at most `limit` bytes. Empty
// when it does not start as one.
Bytes inflatePiece(const ReadAt& read, const Piece& piece, int windowBits, std::size_t limit) {
    Bytes out;
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) {
        return out;
    }
    std::vector<std::uint8_t> input(kInputChunk);
    std::uint64_t readAt = 0;
    std::size_t want = std::min<std::size_t>(kHeadBytes, limit);
    bool checked = false;
    bool sized = false;
    int status = Z_OK;
    out.resize(want);
    std::size_t have = 0;
    while (have < want && status == Z_OK) {
        if (z.avail_in == 0) {
            if (readAt >= piece.size) {
                break;
            }
            // A small first read: most pieces tried do not start a stream.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
                readAt == 0 ? kPieceHead : input.size(), piece.size - readAt));
            const std::size_t got = read(piece.offset + readAt, input.data(), n);
            if (got == 0) {
                break;
            }
            readAt += got;
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(want - have);
        status = inflate(&z, Z_NO_FLUSH);
        have = want - z.avail_out;
        if (status == Z_BUF_ERROR && z.avail_in == 0) {
            status = Z_OK;  // needs more input
        }
        if (!checked && have >= 2) {
            checked = true;
            if (out[0] != 'M' || out[1] != 'Z') {
                have = 0;
                break;
            }
        }
        if (!sized && have == want && want < limit) {
            sized = true;
            want = imageBytesNeeded(ByteView(out.data(), have), limit);
            out.resize(std::max(want, have));
        }
    }
    inflateEnd(&z);
    out.resize(checked ? have : 0);
    return out;
}

// Decodes base64 text from `piece` on, up to `limit` bytes or what the image's headers need.
Bytes decodeBase64Piece(const ReadAt& read, const Piece& piece, std::size_t limit) {
    Bytes out;
    std::vector<std::uint8_t> input(kInputChunk);
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t want = std::min<std::size_t>(kHeadBytes, limit);
    bool sized = false;
    for (std::uint64_t at = 0; at < piece.size && out.size() < want;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), piece.size - at));
        const std::size_t got = read(piece.offset + at, input.data(), n);
        if (got == 0) {
            break;
        }
        at += got;
        bool ended = false;
        for (std::size_t i = 0; i < got && out.size() < want; ++i) {
            const std::uint8_t c = input[i];
            if (c == '\r' || c == '\n') {
                continue;
            }
            const int v = base64Digit(c);
            if (v < 0) {
                ended = true;
                break;
            }
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            if (++count == 4) {
                out.push_back(static_cast<std::uint8_t>(bits >> 16));
                out.push_back(static_cast<std::uint8_t>(bits >> 8));
                out.push_back(static_cast<std::uint8_t>(bits));
                count = 0;
                bits = 0;
            }
            if (!sized && out.size() >= want && want < limit) {
                sized = true;
                want = imageBytesNeeded(ByteView(out.data(), out.size()), limit);
            }
        }
        if (ended) {
            break;
        }
    }
    // A last group of two or three characters holds one or two bytes.
    if (count >= 2 && out.size() < want) {
        out.push_back(static_cast<std::uint8_t>(bits >> (count == 2 ? 4 : 10)));
        if (count == 3 && out.size() < want) {
            out.push_back(static_cast<std::uint8_t>(bits >> 2));
        }
    }
    if (out.size() > want) {
        out.resize(want);
    }
    return out;
}

// Whether `head` reads as "MZ" and a PE signature under the one-byte XOR key it implies; the key
// (never 0: that is the plain image) in `key`.
bool xorImageKey(const ReadAt& read,
                 const Piece& piece,
                 const std::uint8_t* head,
                 std::size_t size,
                 std::uint8_t& key) {
    if (size < 0x40) {
        return false;
    }
    key = static_cast<std::uint8_t>(head[0] ^ 'M');
    if (key == 0 || (head[1] ^ key) != 'Z') {
        return false;
    }
    std::uint8_t lfanew[4];
    for (int i = 0; i < 4; ++i) {
        lfanew[i] = static_cast<std::uint8_t>(head[0x3C + i] ^ key);
    }
    const std::uint32_t at = le32(ByteView(lfanew, 4), 0);
    std::uint8_t signature[4];
    if (std::uint64_t{at} + 4 > piece.size || read(piece.offset + at, signature, 4) != 4) {
        return false;
    }
    return (signature[0] ^ key) == 'P' && (signature[1] ^ key) == 'E' && signature[2] == key &&
           signature[3] == key;
}

bool isZlibHeader(const std::uint8_t* head, std::size_t size) {
    return size >= 2 && (head[0] & 0x0F) == 8 && (head[0] >> 4) <= 7 &&
           ((head[0] << 8) | head[1]) % 31 == 0;
}

bool isGzipHeader(const std::uint8_t* head, std::size_t size) {
    return size >= 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8;
}

bool isBase64ImageStart(const std::uint8_t* head, std::size_t size) {
    // "MZ" and the next byte as base64 begin "TV" and one of o, p, q, r.
    return size >= 4 && head[0] == 'T' && head[1] == 'V' && head[2] >= 'o' && head[2] <= 'r';
}

std::string lowerName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

// The DLL file name a forwarder's module part names ("KERNEL32" -> "KERNEL32.dll").
std::string forwardedLibrary(const std::string& module) {
    const std::string lower = lowerName(module);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0) {
        return module;
    }
    return module + ".dll";
}

// The exports of the DLL that `layout` describes, among `functions`, that forward to another
// DLL: each as (DLL file name, function name). Read from its export directory, at most
// kMaxExportDirectory bytes of it, where the name and address tables lie inside it (as linkers
// lay them out).
std::vector<std::pair<std::string, std::string>> forwardedExports(
    const PeLayout& layout, const ReadAt& read, const std::vector<std::string>& functions) {
    std::vector<std::pair<std::string, std::string>> out;
    pe::IMAGE_DATA_DIRECTORY directory{};
    if (functions.empty() || !declaredDirectory(layout, 0, directory) || directory.Size < 40) {
        return out;
    }
    const RvaPlace place = mapRva(layout, directory.VirtualAddress);
    if (place.kind != RvaKind::File) {
        return out;
    }
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(
        {std::uint64_t{directory.Size}, place.run, std::uint64_t{kMaxExportDirectory}}));
    Bytes bytes(size);
    bytes.resize(read(place.offset, bytes.data(), size));
    const ByteView view(bytes);
    const std::uint32_t base = directory.VirtualAddress;
    // The offset in `bytes` of `count` bytes at `rva`, or false.
    const auto inside = [&](std::uint32_t rva, std::uint64_t count, std::size_t& at) {
        if (rva < base || !fitsIn(view, rva - base, count)) {
            return false;
        }
        at = rva - base;
        return true;
    };
    const auto text = [&](std::uint32_t rva) {
        std::size_t at = 0;
        if (!inside(rva, 1, at)) {
            return std::string();
        }
        const void* zero = std::memchr(view.data() + at, 0, view.size() - at);
        if (zero == nullptr) {
            return std::string();
        }
        return std::string(
            reinterpret_cast<const char*>(view.data() + at),
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - (view.data() + at)));
    };
    if (!fitsIn(view, 0, 40)) {
        return out;
    }
    const std::uint32_t functionCount = le32(view, 20);
    const std::uint32_t nameCount = std::min(le32(view, 24), kMaxExportNames);
    std::size_t addresses = 0;
    std::size_t names = 0;
    std::size_t ordinals = 0;
    if (!inside(le32(view, 28), std::uint64_t{functionCount} * 4, addresses) ||
        !inside(le32(view, 32), std::uint64_t{nameCount} * 4, names) ||
        !inside(le32(view, 36), std::uint64_t{nameCount} * 2, ordinals)) {
        return out;
    }
    const std::set<std::string> wanted(functions.begin(), functions.end());
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        const std::string name = text(le32(view, names + std::size_t{i} * 4));
        if (name.empty() || wanted.count(name) == 0) {
            continue;
        }
        const std::uint16_t ordinal = le16(view, ordinals + std::size_t{i} * 2);
        if (ordinal >= functionCount) {
            continue;
        }
        const std::uint32_t target = le32(view, addresses + std::size_t{ordinal} * 4);
        if (target < base || target - base >= directory.Size) {
            continue;  // code, not a forwarder
        }
        const std::string forwarder = text(target);
        const std::size_t dot = forwarder.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 >= forwarder.size()) {
            continue;
        }
        out.emplace_back(forwardedLibrary(forwarder.substr(0, dot)), forwarder.substr(dot + 1));
    }
    return out;
}

// The usual DOS header of a program ("MZ", 0x90 and the fields every linker writes alike) as
// base64: the start of a program kept as base64 text inside a section.
constexpr char kBase64ImageStart[] = "TVqQAAMAAAAEAAAA";
// Section bytes searched for it per file, and programs taken from such text.
constexpr std::uint64_t kMaxSearchedSectionBytes = std::uint64_t{256} << 20;
constexpr std::size_t kMaxSectionRuns = 4;

std::string sectionLabel(const PeSection& section) {
    std::string name;
    for (const std::uint8_t c : section.Name) {
        if (c == 0) {
            break;
        }
        name += c >= 0x20 && c < 0x7F && c != '"' ? static_cast<char>(c) : '?';
    }
    return "section \"" + name + "\"";
}

// Base64 runs inside the sections' raw data that begin as a program's DOS header does, each as
// a piece from there to the end of its section.
std::vector<Piece> base64RunsInSections(const PeLayout& layout,
                                        const ReadAt& read,
                                        const StoredRanges& stored) {
    std::vector<Piece> out;
    const std::string_view needle(kBase64ImageStart);
    const std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher(
        needle.begin(), needle.end());
    // A chunk of at most 1 MiB, no larger than the largest section needs.
    std::uint64_t largest = 0;
    for (const PeSection& section : layout.sections) {
        largest = std::max<std::uint64_t>(largest, section.SizeOfRawData);
    }
    std::vector<char> chunk(static_cast<std::size_t>(
        std::min<std::uint64_t>({largest, layout.fileSize, std::uint64_t{1} << 20})));
    if (chunk.size() < needle.size()) {
        return out;
    }
    std::uint64_t budget = kMaxSearchedSectionBytes;
    std::set<std::uint64_t> seen;  // sections that share raw data are searched once
    for (const PeSection& section : layout.sections) {
        if (section.SizeOfRawData == 0 || !seen.insert(section.PointerToRawData).second) {
            continue;
        }
        const std::uint64_t begin = section.PointerToRawData;
        const std::uint64_t end = std::min<std::uint64_t>(
            layout.fileSize, std::uint64_t{section.PointerToRawData} + section.SizeOfRawData);
        for (std::uint64_t at = begin; at < end && budget > 0 && out.size() < kMaxSectionRuns;) {
            // A hole reads as zeros, which hold no text: the search goes on where bytes are
            // stored.
            std::uint64_t storedEnd = end;
            if (stored) {
                std::uint64_t from = 0;
                if (!stored(at, from, storedEnd) || from >= end) {
                    break;
                }
                at = std::max(at, from);
                storedEnd = std::min(storedEnd, end);
                if (at >= storedEnd) {
                    break;
                }
            }
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>({chunk.size(), storedEnd - at, budget}));
            const std::size_t got = read(at, reinterpret_cast<std::uint8_t*>(chunk.data()), want);
            if (got < needle.size()) {
                break;
            }
            budget -= got;
            const auto hit = std::search(
                chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got), searcher);
            if (hit != chunk.begin() + static_cast<std::ptrdiff_t>(got)) {
                const std::uint64_t found = at + static_cast<std::uint64_t>(hit - chunk.begin());
                out.push_back({found, end - found, sectionLabel(section)});
                at = found + needle.size();
                continue;
            }
            // The next chunk starts early enough to hold a text cut by this one's end.
            at += got - (needle.size() - 1);
        }
    }
    return out;
}

const std::set<std::string>& knownLibraries() {
    // The DLLs Windows maps from the system folder whatever the program's folder holds (the
    // KnownDLLs list), and those the loader itself has loaded before any program DLL.
    static const std::set<std::string> names = {
        "advapi32", "clbcatq",  "combase",  "comdlg32",  "coml2",   "difxapi", "gdi32",
        "gdiplus",  "imagehlp", "imm32",    "kernel32",  "msctf",   "msvcrt",  "normaliz",
        "nsi",      "ole32",    "oleaut32", "psapi",     "rpcrt4",  "sechost", "setupapi",
        "shcore",   "shell32",  "shlwapi",  "user32",    "wldap32", "wow64",   "wow64cpu",
        "wow64win", "ws2_32",   "ntdll",    "kernelbase"};
    return names;
}

// The kernel and the images it binds drivers against: never taken from a program's folder.
bool isKernelImage(const std::string& lower) {
    return lower == "ntoskrnl.exe" || lower == "hal.dll" || lower == "ntkrnlpa.exe" ||
           lower == "ci.dll" || lower == "fltmgr.sys";
}

// A C or C++ runtime DLL by its name: programs deploy these beside themselves ("app-local"),
// and they import TerminateProcess for abort() and DeleteFile and RemoveDirectory for remove()
// and rmdir() on behalf of whatever program runs them.
bool isRuntimeLibrary(const std::string& lower) {
    static const char* const kPrefixes[] = {"ucrtbase",  "msvcr",    "msvcp",  "vcruntime",
                                            "libstdc++", "libgcc_s", "libc++", "concrt"};
    for (const char* prefix : kPrefixes) {
        if (lower.compare(0, std::strlen(prefix), prefix) == 0) {
            return true;
        }
    }
    return false;
}

// The imports a runtime DLL makes for the C library's own calls, which say nothing of the
// program that loads it.
bool isRuntimeCall(const std::string& name) {
    return name == "TerminateProcess" || name == "DeleteFileA" || name == "DeleteFileW" ||
           name == "RemoveDirectoryA" || name == "RemoveDirectoryW";
}

}  // namespace

bool isSystemLibrary(const std::string& dll) {
    if (dll.empty() || dll.find_first_of("/\\:") != std::string::npos) {
        return true;
    }
    std::string name = lowerName(dll);
    if (name.compare(0, 7, "api-ms-") == 0 || name.compare(0, 7, "ext-ms-") == 0 ||
        isKernelImage(name)) {
        return true;
    }
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) {
        name.resize(name.size() - 4);
    }
    return knownLibraries().count(name) != 0;
}

bool judgeImageBytes(ByteView image, const NameWanted& wanted, CarriedImage& out) {
    PeLayout layout;
    return judgeReader(memoryReader(image), image.size(), wanted, out, layout);
}

Bytes decodeBase64(ByteView text, std::size_t limit) {
    Piece piece{0, text.size(), {}};
    Bytes out = decodeBase64Piece(memoryReader(text), piece, limit);
    return out;
}

std::vector<CarriedImage> findCarriedPrograms(const PeLayout& layout,
                                              const ReadAt& read,
                                              const NameWanted& wanted,
                                              const StoredRanges& stored) {
    std::vector<CarriedImage> found;
    std::vector<Piece> pieces;
    std::uint32_t root = 0;
    std::vector<ResourceData> resources;
    walkResources(layout, read, root, resources);
    std::size_t looked = 0;
    std::set<std::uint32_t> offsets;  // entries that share their data are read once
    for (const ResourceData& r : resources) {
        if ((!r.namedType && formattedType(r.type)) || r.size < 0x40) {
            continue;
        }
        if (++looked > kMaxResourcesLooked) {
            break;
        }
        std::uint32_t offset = 0;
        if (!rvaToOffset(layout, r.rva, offset) || !offsets.insert(offset).second) {
            continue;
        }
        const std::uint64_t size = std::min<std::uint64_t>(r.size, layout.fileSize - offset);
        pieces.push_back({offset, size, resourceLabel(r)});
    }
    std::uint64_t overlay = overlayStart(layout);
    // The NSIS stub looks for its data at the overlay's start or the next multiple of 512.
    std::vector<Piece> installerFiles = nsisFiles(read, overlay, layout.fileSize);
    if (installerFiles.empty() && overlay % 0x200 != 0) {
        installerFiles = nsisFiles(read, overlay + 0x200 - overlay % 0x200, layout.fileSize);
    }
    // Raw data whose size is not rounded up to the file alignment leaves the padding of its
    // last sector before what follows.
    std::uint8_t padding[0x200];
    const std::size_t padded = read(overlay, padding, sizeof padding);
    std::size_t zeros = 0;
    while (zeros < padded && padding[zeros] == 0) {
        ++zeros;
    }
    overlay += zeros < padded ? zeros : 0;
    if (!installerFiles.empty()) {
        for (Piece& file : installerFiles) {
            pieces.push_back(std::move(file));
        }
    } else if (overlay + 0x40 <= layout.fileSize) {
        pieces.push_back({overlay, layout.fileSize - overlay, "the overlay"});
    }
    for (Piece& run : base64RunsInSections(layout, read, stored)) {
        pieces.push_back(std::move(run));
    }
    std::size_t decodedLeft = kMaxDecodedBytes;
    // Import entries taken from all the carried programs together: each walk alone is bounded
    // at 2^22 entries, so sixteen of them could cost seconds.
    std::size_t entriesLeft = kMaxLibraryEntries;
    std::uint8_t head[kPieceHead];
    for (const Piece& piece : pieces) {
        if (found.size() >= kMaxCarriedPrograms || entriesLeft == 0) {
            break;
        }
        const std::size_t got =
            read(piece.offset, head,
                 static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, piece.size)));
        CarriedImage image;
        PeLayout carried;
        std::uint8_t key = 0;
        bool judged = false;
        if (piece.deflate) {
            if (decodedLeft > 0) {
                const Bytes decoded =
                    inflatePiece(read, piece, -15, std::min(kMaxCarriedImage, decodedLeft));
                decodedLeft -= std::min(decodedLeft, decoded.size());
                if (startsAsImage(decoded.data(), decoded.size())) {
                    image.where = piece.where + ", deflate";
                    judged = judgeReader(memoryReader(decoded), decoded.size(), wanted, image,
                                         carried, &entriesLeft);
                }
            }
        } else if (startsAsImage(head, got)) {
            image.where = piece.where;
            judged = judgeReader(pieceReader(read, piece.offset, piece.size, 0), piece.size, wanted,
                                 image, carried, &entriesLeft);
        } else if (xorImageKey(read, piece, head, got, key)) {
            static const char kHex[] = "0123456789ABCDEF";
            image.where = piece.where + ", XOR 0x" + kHex[key >> 4] + kHex[key & 15];
            judged = judgeReader(pieceReader(read, piece.offset, piece.size, key), piece.size,
                                 wanted, image, carried, &entriesLeft);
        } else if (decodedLeft > 0) {
            const std::size_t limit = std::min(kMaxCarriedImage, decodedLeft);
            Bytes decoded;
            std::string how;
            if (isBase64ImageStart(head, got)) {
                decoded = decodeBase64Piece(read, piece, limit);
                how = "base64";
            } else if (isZlibHeader(head, got)) {
                decoded = inflatePiece(read, piece, 15, limit);
                how = "zlib";
            } else if (isGzipHeader(head, got)) {
                decoded = inflatePiece(read, piece, 16 + 15, limit);
                how = "gzip";
            } else {
                decoded = inflatePiece(read, piece, -15, limit);
                how = "deflate";
            }
            decodedLeft -= std::min(decodedLeft, decoded.size());
            if (startsAsImage(decoded.data(), decoded.size())) {
                image.where = piece.where + ", " + how;
                judged = judgeReader(memoryReader(decoded), decoded.size(), wanted, image, carried,
                                     &entriesLeft);
            }
        }
        if (judged) {
            found.push_back(std::move(image));
        }
    }
    return found;
}

std::vector<CarriedImage> findFolderLibraries(const std::string& programPath,
                                              const std::vector<ImportedLibrary>& libraries,
                                              const NameWanted& wanted) {
    std::vector<CarriedImage> found;
    const std::size_t slash = programPath.find_last_of("/\\");
    const std::string folder =
        slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1);
    const std::string self =
        lowerName(slash == std::string::npos ? programPath : programPath.substr(slash + 1));
    // DLLs to read, in the order the tables name them; forward targets go to the end.
    struct Pending {
        std::string dll;
        std::vector<std::string> functions;
        bool forwardTarget = false;
    };
    std::vector<Pending> pending;
    std::set<std::string> seen;
    const auto queue = [&](const std::string& dll, std::vector<std::string> functions,
                           bool forwardTarget) {
        if (isSystemLibrary(dll) || !seen.insert(lowerName(dll)).second || lowerName(dll) == self) {
            return;
        }
        pending.push_back({dll, std::move(functions), forwardTarget});
    };
    for (const ImportedLibrary& library : libraries) {
        queue(library.dll, library.functions, false);
    }
    std::size_t looked = 0;
    std::size_t entriesLeft = kMaxLibraryEntries;
    for (std::size_t p = 0; p < pending.size(); ++p) {
        if (found.size() >= kMaxLibrariesRead || ++looked > kMaxLibrariesLooked ||
            entriesLeft == 0) {
            break;
        }
        const Pending item = pending[p];
        InputFile file;
        bool open = openInputFile(folder + item.dll, ReadPattern::Positioned, file);
#ifndef _WIN32
        // Windows' names match without case; a copy of a program's folder on another system
        // may hold the DLL under its name in lower case.
        if (!open && lowerName(item.dll) != item.dll) {
            open = openInputFile(folder + lowerName(item.dll), ReadPattern::Positioned, file);
        }
#endif
        if (!open || file.size == 0) {
            continue;
        }
        const ReadAt read = readerFor(file);
        CarriedImage image;
        image.where = item.dll;
        PeLayout layout;
        bool judged = false;
        const NameWanted weighed = isRuntimeLibrary(lowerName(item.dll))
                                       ? NameWanted([&wanted](const std::string& name) {
                                             return !isRuntimeCall(name) && wanted(name);
                                         })
                                       : wanted;
        // When the budget runs out, what was read counts; the rest of the DLLs are not read.
        judged = judgeReader(read, file.size, weighed, image, layout, &entriesLeft);
        if (!judged) {
            continue;
        }
        if (!item.forwardTarget) {
            for (const auto& target : forwardedExports(layout, read, item.functions)) {
                ++image.importCount;
                if (wanted(target.second)) {
                    image.names.push_back(target.second);
                }
                queue(target.first, {target.second}, true);
            }
        }
        found.push_back(std::move(image));
    }
    return found;
}
