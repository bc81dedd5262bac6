#include "import_walk.h"

#include <cstring>
#include <unordered_set>

#include "pe_image.h"

namespace {

constexpr std::uint32_t kDescriptorSize = sizeof(IMAGE_IMPORT_DESCRIPTOR);
// VirtualAddress of the import entry of the data-directory array, counted from the optional
// header: the array starts at 112 in PE32+ and at 96 in PE32, entries are 8 bytes.
constexpr std::uint32_t kImportDirectoryPe32Plus = 112 + 8 * IMAGE_DIRECTORY_ENTRY_IMPORT;
constexpr std::uint32_t kImportDirectoryPe32 = 96 + 8 * IMAGE_DIRECTORY_ENTRY_IMPORT;
// IMAGE_IMPORT_BY_NAME: a 2-byte hint, then the zero-terminated name.
constexpr std::uint32_t kHintSize = 2;

// Offsets that the walk has already handled. A thunk walk is decided by its offset alone, so
// reaching an offset that an earlier walk handled means the rest was read already; likewise a
// hint/name entry read once gives the same name again. Without this, descriptors that point
// into one long thunk table at successive offsets, or thunks that all point at one long name,
// cost time growing with the square of the file size.
// Sets, not bitmaps over the whole buffer, keep the cost at the size of the import table.
struct Seen {
    std::unordered_set<std::uint64_t> thunks;
    std::unordered_set<std::uint32_t> names;
};

// Reads the name of the hint/name entry at `entry` into `name`. False when the name runs to the
// end of the buffer without its terminating zero (it is cut off, so it is not the name the file
// meant) or is longer than any toolchain writes.
bool readImportName(const Bytes& image, std::uint32_t entry, std::string& name) {
    const std::uint64_t first = std::uint64_t{entry} + kHintSize;
    if (first >= image.size()) {
        return false;
    }
    const auto start = static_cast<std::size_t>(first);
    const std::size_t room = image.size() - start;
    const std::size_t limit = room < kMaxImportNameLength + 1 ? room : kMaxImportNameLength + 1;
    const void* zero = std::memchr(image.data() + start, 0, limit);
    if (zero == nullptr) {
        return false;
    }
    const auto length =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - (image.data() + start));
    name.assign(reinterpret_cast<const char*>(image.data() + start), length);
    return true;
}

void walkThunks(const Bytes& image,
                const IMAGE_NT_HEADERS64* nt,
                bool pe32Plus,
                std::uint32_t tableAt,
                Seen& seen,
                std::set<std::string>& names) {
    const std::uint32_t thunkSize = pe32Plus ? 8 : 4;
    const std::uint64_t ordinalFlag = pe32Plus ? 0x8000000000000000ull : 0x80000000ull;
    std::string name;
    for (std::uint64_t at = tableAt; fitsIn(image, at, thunkSize); at += thunkSize) {
        const auto pos = static_cast<std::size_t>(at);
        if (!seen.thunks.insert(at).second) {
            return;
        }
        const std::uint64_t thunk = pe32Plus ? le64(image, pos) : le32(image, pos);
        if (thunk == 0) {
            return;
        }
        if ((thunk & ordinalFlag) != 0) {
            continue;
        }
        // In PE32+ only the low 32 bits hold the RVA; bits 32 to 62 carry nothing.
        const auto nameRva = static_cast<std::uint32_t>(thunk);
        std::uint32_t entry = 0;
        if (nameRva == 0 || !rvaToOffset(nt, image, nameRva, entry)) {
            continue;
        }
        if (!seen.names.insert(entry).second) {
            continue;
        }
        if (readImportName(image, entry, name)) {
            names.insert(name);
        }
    }
}

}  // namespace

bool analyzeImports(const Bytes& image,
                    const IMAGE_NT_HEADERS64* nt,
                    std::set<std::string>& names) {
    std::uint32_t ntAt = 0;
    if (!ntHeadersOffset(image, nt, ntAt)) {
        return false;
    }
    const bool pe32Plus = le16(image, ntAt + kNtMagic) == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    const std::uint32_t directoryAt =
        ntAt + kNtOptionalHeader + (pe32Plus ? kImportDirectoryPe32Plus : kImportDirectoryPe32);
    const std::uint32_t directoryRva = le32(image, directoryAt);
    if (directoryRva == 0) {
        return false;
    }
    std::uint32_t descriptorAt = 0;
    if (!rvaToOffset(nt, image, directoryRva, descriptorAt)) {
        return false;
    }
    Seen seen;
    // The walk ends at the closing null descriptor or at the end of the buffer; Size in the
    // directory entry is not trusted.
    for (std::uint64_t at = descriptorAt; fitsIn(image, at, kDescriptorSize);
         at += kDescriptorSize) {
        const auto pos = static_cast<std::size_t>(at);
        const std::uint32_t originalFirstThunk = le32(image, pos);
        const std::uint32_t firstThunk = le32(image, pos + 16);
        // Old linkers leave the lookup table out; the address table then holds the names.
        const std::uint32_t tableRva = originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
        if (tableRva == 0) {
            break;
        }
        std::uint32_t tableAt = 0;
        if (!rvaToOffset(nt, image, tableRva, tableAt)) {
            continue;
        }
        walkThunks(image, nt, pe32Plus, tableAt, seen, names);
    }
    return true;
}
