#include "import_walker.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "memory_advice.h"

namespace {

constexpr std::uint32_t kDescriptorSize = sizeof(pe::IMAGE_IMPORT_DESCRIPTOR);
// IMAGE_IMPORT_BY_NAME: a 2-byte hint, then the zero-terminated name.
constexpr std::uint32_t kHintSize = 2;
constexpr std::uint64_t kRvaSpace = std::uint64_t{1} << 32;

// IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT and the ImgDelayDescr record it points at: eight 32-bit
// fields, of which the walk needs Attributes, DllNameRVA (0 ends the table) and
// ImportNameTableRVA.
constexpr int kDelayImportDirectory = 13;
constexpr std::uint32_t kDelayDescriptorSize = 32;
constexpr std::size_t kDelayAttributesAt = 0;
constexpr std::size_t kDelayDllNameAt = 4;
constexpr std::size_t kDelayNameTableAt = 16;
// dlattrRva: the record's fields are RVAs. Without it they are virtual addresses.
constexpr std::uint32_t kDelayRvaBased = 1;

// The file read in aligned blocks that are kept for the rest of the walk, so a byte is read
// from the file once however often the tables come back to it: thunks that alternate between
// names far apart in the file would otherwise read a window around each name again and again.
// The blocks live in one store of at most kImportReadCache bytes (no larger than the file), found
// through an index with one entry per block of the file's first 4 GiB, the only bytes an RVA
// can reach. When the store is full, the blocks read first make room again, so memory stays
// bounded for a file of any size.
class FileBlocks {
   public:
    FileBlocks(const ReadAt& read, std::uint64_t fileSize) : read_(read) {
        const std::uint64_t reach = std::min(fileSize, kRvaSpace);
        index_.assign(static_cast<std::size_t>((reach + kBlockSize - 1) / kBlockSize), 0);
        slots_ = std::min(index_.size(), kImportReadCache / kBlockSize);
        blocks_.assign(slots_, 0);
        sizes_.assign(slots_, 0);
    }

    // Points `bytes` at the file's bytes from `offset` to the end of its block (or of the file):
    // `have` of them, at least 1. False when the byte at `offset` cannot be read.
    bool at(std::uint64_t offset, const std::uint8_t*& bytes, std::size_t& have) {
        const std::uint64_t block = offset / kBlockSize;
        if (block >= index_.size()) {
            return false;
        }
        std::uint32_t slot = index_[static_cast<std::size_t>(block)];
        if (slot == 0) {
            slot = load(static_cast<std::uint32_t>(block));
        }
        const auto within = static_cast<std::size_t>(offset % kBlockSize);
        const std::size_t size = sizes_[slot - 1];
        if (within >= size) {
            return false;
        }
        bytes = store_.get() + std::size_t{slot - 1} * kBlockSize + within;
        have = size - within;
        return true;
    }

   private:
    static constexpr std::size_t kBlockSize = 4096;

    // Reads `block` into a free slot, or the oldest one when none is free; returns the slot
    // number plus 1, as the index keeps it.
    std::uint32_t load(std::uint32_t block) {
        if (!store_) {
            // Uninitialised: a page of the store costs memory only once a block lands in it.
            store_.reset(new std::uint8_t[slots_ * kBlockSize]);
            // Large pages where the system has them: a table whose names lie all over a large
            // file touches every page of the store in no order.
            adviseBulkBuffer(store_.get(), slots_ * kBlockSize);
        }
        std::size_t slot = used_;
        if (used_ < slots_) {
            ++used_;
        } else {
            slot = evict_;
            evict_ = (evict_ + 1) % slots_;
            index_[blocks_[slot]] = 0;
        }
        blocks_[slot] = block;
        sizes_[slot] =
            read_(std::uint64_t{block} * kBlockSize, store_.get() + slot * kBlockSize, kBlockSize);
        index_[block] = static_cast<std::uint32_t>(slot + 1);
        return static_cast<std::uint32_t>(slot + 1);
    }

    const ReadAt& read_;
    std::vector<std::uint32_t> index_;  // per block of the file: its slot + 1, or 0
    std::size_t slots_ = 0;
    std::vector<std::uint32_t> blocks_;      // the block each slot holds
    std::vector<std::size_t> sizes_;         // the bytes read into each slot
    std::unique_ptr<std::uint8_t[]> store_;  // slot i at i * kBlockSize
    std::size_t used_ = 0;
    std::size_t evict_ = 0;
};

// Reads the loaded image at RVAs: bytes from the file through the blocks, zeros where the
// loader zero-fills, nothing where nothing is mapped.
class ImageReader {
   public:
    ImageReader(const PeLayout& layout, FileBlocks& blocks) : layout_(layout), blocks_(blocks) {}

    // Copies the `count` bytes at `rva` into `out`; false when any of them is unmapped (past
    // the end of the RVA space too) or cannot be read.
    bool get(std::uint64_t rva, std::uint8_t* out, std::size_t count) {
        while (count > 0) {
            if (rva >= kRvaSpace) {
                return false;
            }
            const RvaPlace at = place(static_cast<std::uint32_t>(rva));
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, at.run));
            if (at.kind == RvaKind::Unmapped || piece == 0) {
                return false;
            }
            if (at.kind == RvaKind::Zero) {
                std::memset(out, 0, piece);
            } else if (!fromFile(at.offset, out, piece)) {
                return false;
            }
            rva += piece;
            out += piece;
            count -= piece;
        }
        return true;
    }

    // True when the loader fills the byte at `rva` from the file: rvaToOffset's answer.
    bool inFile(std::uint32_t rva) {
        return place(rva).kind == RvaKind::File;
    }

   private:
    // mapRva, answered from the last lookup while the RVA lies in its run: thunks, descriptors
    // and names are read in order, mostly inside one section.
    RvaPlace place(std::uint32_t rva) {
        if (rva >= placedRva_ && rva - placedRva_ < placed_.run) {
            const std::uint32_t ahead = rva - placedRva_;
            RvaPlace at = placed_;
            at.run -= ahead;
            if (at.kind == RvaKind::File) {
                at.offset += ahead;
            }
            return at;
        }
        placed_ = mapRva(layout_, rva);
        placedRva_ = rva;
        return placed_;
    }

    bool fromFile(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        while (count > 0) {
            const std::uint8_t* bytes = nullptr;
            std::size_t have = 0;
            if (!blocks_.at(offset, bytes, have)) {
                return false;
            }
            const std::size_t n = std::min(count, have);
            std::memcpy(out, bytes, n);
            offset += n;
            out += n;
            count -= n;
        }
        return true;
    }

    const PeLayout& layout_;
    FileBlocks& blocks_;
    std::uint32_t placedRva_ = 0;
    RvaPlace placed_;  // run 0 until the first lookup
};

enum class NameRead { Name, Long, Unmapped };

// Reads the zero-terminated name at `rva` into `name`: Long when its zero is not within
// `room` bytes, Unmapped when an unmapped byte comes first.
NameRead readName(ImageReader& image, std::uint64_t rva, std::size_t room, std::string& name) {
    name.clear();
    std::uint8_t piece[64];
    while (name.size() < room) {
        const std::size_t want = std::min(sizeof piece, room - name.size());
        // Byte by byte where the image ends soon, so a name that ends just before is kept.
        std::size_t got = want;
        if (!image.get(rva, piece, want)) {
            got = 0;
            while (got < want && image.get(rva + got, piece + got, 1)) {
                ++got;
            }
        }
        const void* zero = std::memchr(piece, 0, got);
        if (zero != nullptr) {
            name.append(reinterpret_cast<const char*>(piece),
                        static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - piece));
            return NameRead::Name;
        }
        if (got < want) {
            return NameRead::Unmapped;
        }
        name.append(reinterpret_cast<const char*>(piece), got);
        rva += got;
    }
    return NameRead::Long;
}

// One walk over the tables of one image: the readers, the entry count shared by both tables
// and the caller's visitor.
class Walker {
   public:
    Walker(const PeLayout& layout,
           const ReadAt& read,
           const ImportVisitor& visitor,
           std::size_t nameLimit)
        : layout_(layout),
          visitor_(visitor),
          blocks_(read, layout.fileSize),
          // One reader for the tables and one for the names, each remembering its own place in
          // the section map; the blocks they read are shared.
          image_(layout, blocks_),
          names_(layout, blocks_),
          pe32Plus_(layout.magic == pe::kPe32PlusMagic),
          thunkSize_(pe32Plus_ ? 8 : 4),
          ordinalFlag_(pe32Plus_ ? 0x8000000000000000ull : 0x80000000ull),
          // The name plus its terminating zero.
          nameRoom_(std::min(nameLimit, kMaxImportNameLength) + 1) {}

    // The import table from `directoryRva` on; false when the walk reached its bound.
    bool imports(std::uint32_t directoryRva) {
        announce(ImportTable::Imports);
        for (std::uint64_t at = directoryRva;; at += kDescriptorSize) {
            std::uint8_t descriptor[kDescriptorSize];
            if (!countEntry()) {
                return false;
            }
            if (!image_.get(at, descriptor, kDescriptorSize)) {
                return true;
            }
            const ByteView d(descriptor, kDescriptorSize);
            const std::uint32_t originalFirstThunk =
                le32(d, offsetof(pe::IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk));
            const std::uint32_t firstThunk =
                le32(d, offsetof(pe::IMAGE_IMPORT_DESCRIPTOR, FirstThunk));
            const std::uint32_t tableRva =
                originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
            if (tableRva == 0) {
                return true;
            }
            if (visitor_.descriptor) {
                visitor_.descriptor();
            }
            if (image_.inFile(tableRva) && !thunks(tableRva, false, 0)) {
                return false;
            }
        }
    }

    // The delay-import table from `directoryRva` on; false when the walk reached its bound.
    bool delayImports(std::uint32_t directoryRva) {
        announce(ImportTable::DelayImports);
        const std::uint64_t imageBase = this->imageBase();
        for (std::uint64_t at = directoryRva;; at += kDelayDescriptorSize) {
            std::uint8_t descriptor[kDelayDescriptorSize];
            if (!countEntry()) {
                return false;
            }
            if (!image_.get(at, descriptor, kDelayDescriptorSize)) {
                return true;
            }
            const ByteView d(descriptor, kDelayDescriptorSize);
            if (le32(d, kDelayDllNameAt) == 0) {
                return true;
            }
            if (visitor_.descriptor) {
                visitor_.descriptor();
            }
            const bool rvaBased = (le32(d, kDelayAttributesAt) & kDelayRvaBased) != 0;
            const std::uint64_t base = rvaBased ? 0 : imageBase;
            std::uint64_t tableRva = 0;
            if (toRva(le32(d, kDelayNameTableAt), base, tableRva) && tableRva != 0 &&
                image_.inFile(static_cast<std::uint32_t>(tableRva)) &&
                !thunks(tableRva, !rvaBased, imageBase)) {
                return false;
            }
        }
    }

   private:
    void announce(ImportTable table) {
        if (visitor_.table) {
            visitor_.table(table);
        }
    }

    bool countEntry() {
        return ++entries_ <= kMaxImportEntries;
    }

    // The RVA of the virtual address `address` of an image loaded at `base` (0: `address` is
    // an RVA already); false when it lies outside the 4 GiB above `base`.
    static bool toRva(std::uint64_t address, std::uint64_t base, std::uint64_t& rva) {
        if (address < base || address - base >= kRvaSpace) {
            return false;
        }
        rva = address - base;
        return true;
    }

    // ImageBase from the optional header (32 bits in PE32, 64 in every other form); 0 when the
    // file ends before it.
    std::uint64_t imageBase() const {
        const std::size_t at =
            optionalFieldOffset(layout_, offsetof(pe::IMAGE_OPTIONAL_HEADER32, ImageBase),
                                offsetof(pe::IMAGE_OPTIONAL_HEADER64, ImageBase));
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        if (!ntField32(layout_, at, low)) {
            return 0;
        }
        if (!isPe32(layout_) && !ntField32(layout_, at + 4, high)) {
            return 0;
        }
        return std::uint64_t{low} | (std::uint64_t{high} << 32);
    }

    // The thunks from `tableRva` to the closing 0. With `addresses`, a thunk that imports by
    // name holds the virtual address of its hint/name entry in an image loaded at `base`;
    // otherwise its low 32 bits are the entry's RVA (bits 32 to 62 of a PE32+ thunk carry
    // nothing). False when the walk reached its bound.
    bool thunks(std::uint64_t tableRva, bool addresses, std::uint64_t base) {
        for (std::uint64_t thunkAt = tableRva; thunkAt < kRvaSpace; thunkAt += thunkSize_) {
            std::uint8_t raw[8];
            if (!countEntry()) {
                return false;
            }
            if (!image_.get(thunkAt, raw, thunkSize_)) {
                break;
            }
            const ByteView t(raw, thunkSize_);
            const std::uint64_t thunk = pe32Plus_ ? le64(t, 0) : le32(t, 0);
            if (thunk == 0) {
                break;
            }
            if ((thunk & ordinalFlag_) != 0) {
                if (visitor_.ordinal) {
                    visitor_.ordinal();
                }
                continue;
            }
            std::uint64_t entryRva = static_cast<std::uint32_t>(thunk);
            if (addresses && !toRva(thunk, base, entryRva)) {
                continue;
            }
            if (entryRva == 0 || !names_.inFile(static_cast<std::uint32_t>(entryRva))) {
                continue;
            }
            switch (readName(names_, entryRva + kHintSize, nameRoom_, name_)) {
                case NameRead::Name:
                    if (visitor_.name) {
                        visitor_.name(name_);
                    }
                    break;
                case NameRead::Long:
                    if (visitor_.longName) {
                        visitor_.longName();
                    }
                    break;
                case NameRead::Unmapped:
                    break;
            }
        }
        return true;
    }

    const PeLayout& layout_;
    const ImportVisitor& visitor_;
    FileBlocks blocks_;
    ImageReader image_;
    ImageReader names_;
    const bool pe32Plus_;
    const std::size_t thunkSize_;
    const std::uint64_t ordinalFlag_;
    const std::size_t nameRoom_;
    std::size_t entries_ = 0;
    std::string name_;
};

// The RVA of data directory `index` when it is non-zero and its first byte comes from the file.
bool tableAt(const PeLayout& layout, int index, std::uint32_t& rva) {
    pe::IMAGE_DATA_DIRECTORY directory{};
    std::uint32_t offset = 0;
    if (!dataDirectory(layout, index, directory) || directory.VirtualAddress == 0 ||
        !rvaToOffset(layout, directory.VirtualAddress, offset)) {
        return false;
    }
    rva = directory.VirtualAddress;
    return true;
}

}  // namespace

ImportWalk walkImports(const PeLayout& layout,
                       const ReadAt& read,
                       const ImportVisitor& visitor,
                       std::size_t nameLimit,
                       ImportTables tables) {
    std::uint32_t importsAt = 0;
    std::uint32_t delayAt = 0;
    const bool imports = tableAt(layout, pe::kImportDirectory, importsAt);
    const bool delay =
        tables == ImportTables::Both && tableAt(layout, kDelayImportDirectory, delayAt);
    if (!imports && !delay) {
        return ImportWalk::NoTable;
    }
    Walker walker(layout, read, visitor, nameLimit);
    if (imports && !walker.imports(importsAt)) {
        return ImportWalk::TooLarge;
    }
    if (delay && !walker.delayImports(delayAt)) {
        return ImportWalk::TooLarge;
    }
    return ImportWalk::Walked;
}
