#include "import_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "pe_image.h"

namespace {

constexpr std::size_t kDescriptorSize = sizeof(IMAGE_IMPORT_DESCRIPTOR);
// IMAGE_IMPORT_BY_NAME: a 2-byte hint, then the zero-terminated name.
constexpr std::uint32_t kHintSize = 2;

// One bit per byte offset of the image: which offsets the walk has handled. A thunk walk is
// decided by its offset alone, so reaching an offset that an earlier walk handled means the
// rest was read already; likewise a hint/name entry read once gives the same name again.
// Without this, descriptors that point into one long thunk table at successive offsets, or
// thunks that all point at one long name, cost time growing with the square of the file size.
// The bits live in blocks made on first use, so the memory follows the import tables (a few
// kilobytes for a real program) and never exceeds one bit per byte of the file.
struct OffsetSet {
    static constexpr std::size_t kBlockBits = std::size_t{1} << 15;
    std::vector<std::unique_ptr<std::uint64_t[]>> blocks;

    explicit OffsetSet(std::size_t size) : blocks((size + kBlockBits - 1) / kBlockBits) {}

    // Marks `at` (inside the image); true when it was not marked before.
    bool insert(std::size_t at) {
        std::unique_ptr<std::uint64_t[]>& block = blocks[at / kBlockBits];
        if (!block) {
            block.reset(new std::uint64_t[kBlockBits / 64]());
        }
        const std::size_t bit = at % kBlockBits;
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        std::uint64_t& word = block[bit / 64];
        if ((word & mask) != 0) {
            return false;
        }
        word |= mask;
        return true;
    }
};

// Walks the import descriptors and their thunk tables and hands the file offset of every
// by-name hint/name entry to `onEntry` (the entry's first name byte lies inside the image).
// Each thunk is read once, however many descriptors point into its table.
template <typename OnEntry>
bool walkImports(ByteView image, const PeLayout& layout, OnEntry onEntry) {
    IMAGE_DATA_DIRECTORY directory{};
    if (!dataDirectory(layout, IMAGE_DIRECTORY_ENTRY_IMPORT, directory) ||
        directory.VirtualAddress == 0) {
        return false;
    }
    std::uint32_t descriptorAt = 0;
    if (!rvaToOffset(layout, directory.VirtualAddress, descriptorAt)) {
        return false;
    }
    const bool pe32Plus = layout.magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    const std::size_t thunkSize = pe32Plus ? 8 : 4;
    const std::uint64_t ordinalFlag = pe32Plus ? 0x8000000000000000ull : 0x80000000ull;
    OffsetSet seen(image.size());
    // The walk ends at the closing null descriptor or at the end of the buffer; Size in the
    // directory entry is not trusted.
    for (std::uint64_t at = descriptorAt; fitsIn(image, at, kDescriptorSize);
         at += kDescriptorSize) {
        const auto pos = static_cast<std::size_t>(at);
        const std::uint32_t originalFirstThunk =
            le32(image, pos + offsetof(IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk));
        const std::uint32_t firstThunk =
            le32(image, pos + offsetof(IMAGE_IMPORT_DESCRIPTOR, FirstThunk));
        // Old linkers leave the lookup table out; the address table then holds the names.
        const std::uint32_t tableRva = originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
        if (tableRva == 0) {
            break;
        }
        std::uint32_t tableAt = 0;
        if (!rvaToOffset(layout, tableRva, tableAt)) {
            continue;
        }
        for (std::uint64_t thunkAt = tableAt; fitsIn(image, thunkAt, thunkSize);
             thunkAt += thunkSize) {
            const auto thunkPos = static_cast<std::size_t>(thunkAt);
            if (!seen.insert(thunkPos)) {
                break;
            }
            const std::uint64_t thunk = pe32Plus ? le64(image, thunkPos) : le32(image, thunkPos);
            if (thunk == 0) {
                break;
            }
            if ((thunk & ordinalFlag) != 0) {
                continue;
            }
            // In PE32+ only the low 32 bits hold the RVA; bits 32 to 62 carry nothing.
            const auto nameRva = static_cast<std::uint32_t>(thunk);
            std::uint32_t entry = 0;
            if (nameRva == 0 || !rvaToOffset(layout, nameRva, entry) ||
                std::uint64_t{entry} + kHintSize >= image.size()) {
                continue;
            }
            onEntry(static_cast<std::size_t>(entry) + kHintSize);
        }
    }
    return true;
}

// Length of the zero-terminated name at `first` when its zero lies within `limit` bytes and
// inside the image. A name that runs to the end of the buffer without its zero is cut off, so
// it is not the name the file meant.
bool nameLength(ByteView image, std::size_t first, std::size_t limit, std::size_t& length) {
    const std::size_t room = std::min(image.size() - first, limit);
    const void* zero = std::memchr(image.data() + first, 0, room);
    if (zero == nullptr) {
        return false;
    }
    length =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - image.data()) - first;
    return true;
}

}  // namespace

bool analyzeImports(ByteView image, const IMAGE_NT_HEADERS64* nt, std::set<std::string>& names) {
    std::uint32_t ntAt = 0;
    PeLayout layout;
    if (!ntHeadersOffset(image, nt, ntAt) || !decodePeLayout(image, layout) ||
        layout.ntOffset != ntAt || !hasNTHeaders(layout)) {
        return false;
    }
    OffsetSet seenNames(image.size());
    std::string name;
    return walkImports(image, layout, [&](std::size_t first) {
        std::size_t length = 0;
        // Longer names than any toolchain writes are skipped: unbounded, thunks pointing into
        // one long run of bytes would make the name set grow with the square of the file size.
        if (!seenNames.insert(first) ||
            !nameLength(image, first, kMaxImportNameLength + 1, length)) {
            return;
        }
        name.assign(reinterpret_cast<const char*>(image.data() + first), length);
        names.insert(name);
    });
}

bool findImports(ByteView image,
                 const PeLayout& layout,
                 const std::set<std::string>& wanted,
                 std::set<std::string>& names) {
    std::size_t longest = 0;
    for (const std::string& w : wanted) {
        longest = std::max(longest, w.size());
    }
    std::string name;
    return walkImports(image, layout, [&](std::size_t first) {
        std::size_t length = 0;
        // A name longer than every wanted one matches none of them, whatever follows.
        if (!nameLength(image, first, longest + 1, length)) {
            return;
        }
        name.assign(reinterpret_cast<const char*>(image.data() + first), length);
        if (wanted.count(name) != 0) {
            names.insert(name);
        }
    });
}
