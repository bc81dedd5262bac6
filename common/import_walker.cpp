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

// The ImgDelayDescr record that the delay-import directory points at: eight 32-bit fields, of
// which the walk needs Attributes, DllNameRVA (0 ends the table) and ImportNameTableRVA.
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

    FileBlocks(const FileBlocks&) = delete;
    FileBlocks& operator=(const FileBlocks&) = delete;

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

    // The file's byte at `offset` when its block is in memory already, else nullptr: lets a
    // caller ask the processor to fetch bytes it will read soon, without reading the file.
    const std::uint8_t* peek(std::uint64_t offset) const {
        const std::uint64_t block = offset / kBlockSize;
        if (block >= index_.size() || index_[static_cast<std::size_t>(block)] == 0) {
            return nullptr;
        }
        const std::uint32_t slot = index_[static_cast<std::size_t>(block)];
        return store_.get() + std::size_t{slot - 1} * kBlockSize +
               static_cast<std::size_t>(offset % kBlockSize);
    }

   private:
    static constexpr std::size_t kBlockSize = 4096;

    // Reads `block` into a free slot, or the oldest one when none is free; returns the slot
    // number plus 1, as the index keeps it.
    std::uint32_t load(std::uint32_t block) {
        if (!store_) {
            // Uninitialised: a page of the store costs memory only once a block lands in it.
            storeSize_ = slots_ * kBlockSize;
            store_.reset(new std::uint8_t[storeSize_]);
            // Large pages where the system has them: a table whose names lie all over a large
            // file touches every page of the store in no order.
            adviseBulkBuffer(store_.get(), storeSize_);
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
    std::size_t storeSize_ = 0;              // its bytes: slots_ * kBlockSize
    std::size_t used_ = 0;
    std::size_t evict_ = 0;
};

// Reads the loaded image at RVAs: bytes from the file through the blocks, zeros where the
// loader zero-fills, nothing where nothing is mapped.
class ImageReader {
   public:
    ImageReader(const PeLayout& layout, FileBlocks& blocks)
        : layout_(layout),
          blocks_(blocks),
          fromBlocks_([this](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
              return fromFile(offset, out, count);
          }) {}
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // Copies the bytes from `rva` on into `out`, up to `count` of them or to the first that is
    // unmapped (past the end of the RVA space too) or cannot be read; returns how many it
    // copied (copyImageBytes over the blocks).
    std::size_t copy(std::uint64_t rva, std::uint8_t* out, std::size_t count) {
        return copyImageBytes(layout_, fromBlocks_, rva, out, count);
    }

    // Copies the `count` bytes at `rva` into `out`; false when any of them is unmapped or
    // cannot be read.
    bool get(std::uint64_t rva, std::uint8_t* out, std::size_t count) {
        return copy(rva, out, count) == count;
    }

    // True when the loader fills the byte at `rva` from the file: rvaToOffset's answer.
    bool inFile(std::uint32_t rva) {
        return place(rva).kind == RvaKind::File;
    }

    // What lies at `rva`: File, with `bytes` pointing at the `have` bytes (at least 1) from
    // there on that the file holds in one piece, valid until the next read; Zero, a
    // zero-filled byte; Unmapped, a byte that is unmapped, past the RVA space or cannot be read.
    RvaKind span(std::uint64_t rva, const std::uint8_t*& bytes, std::size_t& have) {
        if (rva >= kRvaSpace) {
            return RvaKind::Unmapped;
        }
        const RvaPlace at = place(static_cast<std::uint32_t>(rva));
        if (at.kind != RvaKind::File || at.run == 0) {
            return at.run == 0 ? RvaKind::Unmapped : at.kind;
        }
        if (!blocks_.at(at.offset, bytes, have)) {
            return RvaKind::Unmapped;
        }
        have = static_cast<std::size_t>(std::min<std::uint64_t>(have, at.run));
        return RvaKind::File;
    }

    // Asks the processor to fetch the byte at `rva` when the file holds it and its block is in
    // memory: a hint, which changes no answer.
    void prefetch(std::uint64_t rva) {
        if (rva >= kRvaSpace) {
            return;
        }
        const RvaPlace at = place(static_cast<std::uint32_t>(rva));
        if (at.kind == RvaKind::File) {
            const std::uint8_t* bytes = blocks_.peek(at.offset);
            if (bytes != nullptr) {
                __builtin_prefetch(bytes);
            }
        }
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

    // Copies up to `count` file bytes from `offset` on; returns how many could be read.
    std::size_t fromFile(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            const std::uint8_t* bytes = nullptr;
            std::size_t have = 0;
            if (!blocks_.at(offset + done, bytes, have)) {
                break;
            }
            const std::size_t n = std::min(count - done, have);
            std::memcpy(out + done, bytes, n);
            done += n;
        }
        return done;
    }

    const PeLayout& layout_;
    FileBlocks& blocks_;
    const ReadAt fromBlocks_;  // the file's bytes through the blocks
    std::uint32_t placedRva_ = 0;
    RvaPlace placed_;  // run 0 until the first lookup
};

// Sorts `keys` by their top 32 bits and keeps the order of keys whose top bits are equal: a
// least-significant-digit radix sort over the bits in which the keys' top halves differ, in as
// few passes of at most 12 bits as they need. `spare` is scratch space. Short lists go to
// std::sort, which gives the same order here because the low 32 bits of the walk's keys rise
// in the order the keys were added.
void sortByTop(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& spare) {
    constexpr unsigned kMostDigitBits = 12;
    if (std::is_sorted(keys.begin(), keys.end())) {
        return;  // a linker writes the names in the order of the thunks
    }
    if (keys.size() < 256) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    std::uint64_t low = keys.front() >> 32;
    std::uint64_t high = low;
    for (const std::uint64_t key : keys) {
        low = std::min(low, key >> 32);
        high = std::max(high, key >> 32);
    }
    unsigned bits = 0;
    while (bits < 32 && ((high - low) >> bits) != 0) {
        ++bits;
    }
    if (bits == 0) {
        return;  // one RVA: the keys are in order already
    }
    const unsigned passes = (bits + kMostDigitBits - 1) / kMostDigitBits;
    const unsigned digitBits = (bits + passes - 1) / passes;
    const std::size_t buckets = std::size_t{1} << digitBits;
    const std::uint64_t mask = buckets - 1;
    std::vector<std::uint32_t> counts(buckets);
    spare.resize(keys.size());
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = pass * digitBits;
        std::fill(counts.begin(), counts.end(), 0);
        for (const std::uint64_t key : keys) {
            ++counts[static_cast<std::size_t>((((key >> 32) - low) >> shift) & mask)];
        }
        std::uint32_t next = 0;
        for (std::uint32_t& count : counts) {
            const std::uint32_t n = count;
            count = next;
            next += n;
        }
        for (const std::uint64_t key : keys) {
            spare[counts[static_cast<std::size_t>((((key >> 32) - low) >> shift) & mask)]++] = key;
        }
        keys.swap(spare);
    }
}

// Thunks whose names are looked up together, at most. In a large file names are read in the
// order of their RVAs, not of the thunks: thunks that jump all over it would otherwise touch a
// far part of the file, and of memory, for each name.
constexpr std::size_t kBatchThunks = std::size_t{1} << 14;
// Name bytes one batch may copy at most: with a long name limit a batch holds fewer thunks.
constexpr std::size_t kBatchNameBytes = std::size_t{8} << 20;
// Names ahead of the one looked up whose bytes are fetched into the processor's caches.
constexpr std::size_t kPrefetchAhead = 16;
// Thunk bytes copied from the image at once: a table's first copy takes 16 bytes, and each
// further one twice as many as the one before, up to 512, so a short table costs little more
// than its thunks, however many descriptors there are.
constexpr std::size_t kFirstThunkChunk = 16;
constexpr std::size_t kThunkChunk = 512;

// One walk over the tables of one image: the readers, the entry count shared by both tables
// and the caller's visitor.
//
// A table's thunks are read in batches. Each thunk of a batch becomes an item, in thunk order;
// a thunk that imports by name also adds a key, its hint/name RVA above its item number. The
// keys sorted, each distinct RVA is looked up once, its name copied to the batch's bytes, and
// its answer written to the items that lead to it. The visitor is then called item by item,
// as the thunks come: the calls are the same as one thunk after the other would make, and each
// thunk's name reuses one string, so a name costs no allocation.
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
          ahead_(layout, blocks_),
          // A small file is soon read whole into the blocks, which then stay in the
          // processor's caches: for it, neither the order of the lookups nor fetching ahead
          // saves anything, while sorting each batch's keys and a section lookup per name
          // fetched cost more than the lookups themselves (a crafted table walked from a
          // hundred descriptors sorts it a hundred times).
          scattered_(layout.fileSize > kScatteredImportFile),
          pe32Plus_(!isPe32(layout)),
          thunkSize_(pe32Plus_ ? 8 : 4),
          ordinalFlag_(pe32Plus_ ? 0x8000000000000000ull : 0x80000000ull),
          // The name plus its terminating zero.
          nameRoom_(std::min(nameLimit, kMaxImportNameLength) + 1),
          batchThunks_(std::min(kBatchThunks, kBatchNameBytes / nameRoom_)) {}

    // The import table from `directoryRva` on; false when the walk reached its bound.
    bool imports(std::uint32_t directoryRva) {
        announce(ImportTable::Imports);
        return descriptors<kDescriptorSize>(directoryRva, [this](ByteView d) {
            const std::uint32_t originalFirstThunk =
                le32(d, offsetof(pe::IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk));
            const std::uint32_t firstThunk =
                le32(d, offsetof(pe::IMAGE_IMPORT_DESCRIPTOR, FirstThunk));
            const std::uint32_t tableRva =
                originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
            if (tableRva == 0) {
                return Step::End;
            }
            if (visitor_.descriptor) {
                visitor_.descriptor();
            }
            announceLibrary(le32(d, offsetof(pe::IMAGE_IMPORT_DESCRIPTOR, Name)));
            return image_.inFile(tableRva) && !thunks(tableRva, false, 0) ? Step::Bound
                                                                          : Step::Next;
        });
    }

    // The delay-import table from `directoryRva` on; false when the walk reached its bound.
    bool delayImports(std::uint32_t directoryRva) {
        announce(ImportTable::DelayImports);
        const std::uint64_t imageBase = this->imageBase();
        return descriptors<kDelayDescriptorSize>(directoryRva, [this, imageBase](ByteView d) {
            if (le32(d, kDelayDllNameAt) == 0) {
                return Step::End;
            }
            if (visitor_.descriptor) {
                visitor_.descriptor();
            }
            const bool rvaBased = (le32(d, kDelayAttributesAt) & kDelayRvaBased) != 0;
            const std::uint64_t base = rvaBased ? 0 : imageBase;
            std::uint64_t nameRva = 0;
            announceLibrary(toRva(le32(d, kDelayDllNameAt), base, nameRva) ? nameRva : 0);
            std::uint64_t tableRva = 0;
            return toRva(le32(d, kDelayNameTableAt), base, tableRva) && tableRva != 0 &&
                           image_.inFile(static_cast<std::uint32_t>(tableRva)) &&
                           !thunks(tableRva, !rvaBased, imageBase)
                       ? Step::Bound
                       : Step::Next;
        });
    }

   private:
    // An item's answer: a name found, as its place among the batch's name bytes (offset in the
    // top 32 bits, length in the low 32), or one of these, told apart by low bits that no name
    // length reaches.
    static constexpr std::uint64_t kOrdinal = 0xFFFFFFFFu;
    static constexpr std::uint64_t kNothing = 0xFFFFFFFEu;  // no call: the name is unreachable
    static constexpr std::uint64_t kLong = 0xFFFFFFFDu;

    // What a descriptor's visit says of the walk: go on to the next descriptor, the table
    // ends here, or the walk reached its bound.
    enum class Step { Next, End, Bound };

    // Hands `visit` each descriptor of `size` bytes from `directoryRva` on, every one counted
    // against the bound, until it says End or Bound or a descriptor is not wholly mapped. False
    // when the walk reached its bound.
    template <std::uint32_t size, typename Visit>
    bool descriptors(std::uint32_t directoryRva, Visit visit) {
        for (std::uint64_t at = directoryRva;; at += size) {
            std::uint8_t descriptor[size];
            if (!countEntry()) {
                return false;
            }
            if (!image_.get(at, descriptor, size)) {
                return true;
            }
            const Step step = visit(ByteView(descriptor, size));
            if (step != Step::Next) {
                return step == Step::End;
            }
        }
    }

    // Hands `library` the DLL name at `nameRva` (see ImportVisitor::library).
    void announceLibrary(std::uint64_t nameRva) {
        if (!visitor_.library) {
            return;
        }
        std::string name;
        std::uint8_t chunk[64];
        while (nameRva != 0 && name.size() <= kMaxLibraryNameLength) {
            const std::size_t got = image_.copy(nameRva, chunk, sizeof chunk);
            const void* zero = std::memchr(chunk, 0, got);
            const std::size_t keep =
                zero == nullptr
                    ? got
                    : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - chunk);
            name.append(reinterpret_cast<const char*>(chunk), keep);
            if (zero != nullptr) {
                break;
            }
            if (got < sizeof chunk) {
                name.clear();  // runs into unmapped bytes before its zero
                break;
            }
            nameRva += got;
        }
        if (name.size() > kMaxLibraryNameLength) {
            name.clear();
        }
        visitor_.library(name);
    }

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
        std::uint8_t chunk[kThunkChunk];
        std::size_t chunkHave = 0;  // thunk bytes in `chunk`
        std::size_t chunkAt = 0;    // where the next thunk starts in it
        std::size_t chunkWant = kFirstThunkChunk;
        for (std::uint64_t thunkAt = tableRva; thunkAt < kRvaSpace; thunkAt += thunkSize_) {
            if (!countEntry()) {
                finishBatch();
                return false;
            }
            if (chunkAt + thunkSize_ > chunkHave) {
                // The next thunks, as many as are mapped, up to a chunk.
                const std::size_t got = image_.copy(thunkAt, chunk, chunkWant);
                chunkWant = std::min(2 * chunkWant, sizeof chunk);
                chunkHave = got - got % thunkSize_;
                chunkAt = 0;
                if (chunkHave == 0) {
                    break;
                }
            }
            const ByteView t(chunk + chunkAt, thunkSize_);
            chunkAt += thunkSize_;
            const std::uint64_t thunk = pe32Plus_ ? le64(t, 0) : le32(t, 0);
            if (thunk == 0) {
                break;
            }
            if ((thunk & ordinalFlag_) != 0) {
                items_.push_back(kOrdinal);
            } else {
                std::uint64_t entryRva = static_cast<std::uint32_t>(thunk);
                if ((addresses && !toRva(thunk, base, entryRva)) || entryRva == 0) {
                    continue;
                }
                keys_.push_back((entryRva << 32) | items_.size());
                items_.push_back(kNothing);
            }
            if (items_.size() == batchThunks_) {
                finishBatch();
            }
        }
        finishBatch();
        return true;
    }

    // Looks up the batch's names (in the order of their RVAs in a large file), then hands every
    // item to the visitor in thunk order, and empties the batch.
    void finishBatch() {
        if (scattered_) {
            sortByTop(keys_, spareKeys_);
        }
        run_ = Run{};
        spanSize_ = 0;
        std::uint64_t lastRva = kRvaSpace;  // no entry RVA reaches it
        std::uint64_t answer = kNothing;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            // Names far apart in a large file each miss the processor's caches: fetching a few
            // ahead lets those misses overlap.
            if (scattered_ && k + kPrefetchAhead < keys_.size()) {
                ahead_.prefetch((keys_[k + kPrefetchAhead] >> 32) + kHintSize);
            }
            const std::uint64_t key = keys_[k];
            const std::uint64_t entryRva = key >> 32;
            if (entryRva != lastRva) {
                lastRva = entryRva;
                answer = lookUp(entryRva);
            }
            items_[static_cast<std::uint32_t>(key)] = answer;
        }
        for (const std::uint64_t item : items_) {
            const auto low = static_cast<std::uint32_t>(item);
            if (low == kOrdinal) {
                if (visitor_.ordinal) {
                    visitor_.ordinal();
                }
            } else if (low == kLong) {
                if (visitor_.longName) {
                    visitor_.longName();
                }
            } else if (low != kNothing && visitor_.name) {
                name_.assign(nameBytes_.data() + (item >> 32), low);
                visitor_.name(name_);
            }
        }
        keys_.clear();
        items_.clear();
        nameBytes_.clear();
    }

    // The file bytes at `rva` when they lie in the span the names reader gave last, else the
    // reader's answer, which then becomes the span kept. Only that reader loads blocks while a
    // batch's names are looked up, so the span kept stays valid until it is replaced.
    RvaKind nameBytesAt(std::uint64_t rva, const std::uint8_t*& bytes, std::size_t& have) {
        const std::uint64_t into = rva - spanRva_;  // wraps past spanSize_ below spanRva_
        if (into < spanSize_) {
            bytes = spanBytes_ + into;
            have = spanSize_ - static_cast<std::size_t>(into);
            return RvaKind::File;
        }
        const RvaKind kind = names_.span(rva, bytes, have);
        if (kind == RvaKind::File) {
            spanRva_ = rva;
            spanBytes_ = bytes;
            spanSize_ = have;
        }
        return kind;
    }

    // The answer for the hint/name entry at `entryRva`: its hint must come from the file, and
    // its name is the bytes after the hint up to the terminating zero. kLong when the zero is
    // not within nameRoom_ bytes, kNothing when an unmapped byte comes first.
    std::uint64_t lookUp(std::uint64_t entryRva) {
        if (entryRva - spanRva_ >= spanSize_ &&
            !names_.inFile(static_cast<std::uint32_t>(entryRva))) {
            return kNothing;
        }
        const std::uint64_t start = entryRva + kHintSize;
        // A name that starts inside the bytes read for the one before (a suffix of it, or one
        // that goes on past where that one's reading stopped) continues that reading instead of
        // reading the same bytes again: in a large file, where names are looked up in rising
        // order, that is every name that shares bytes with the one before.
        if (!run_.valid || start < run_.start || start > run_.end) {
            run_ = Run{start, nameBytes_.size(), start, Stop::Reading, true};
        }
        const std::uint64_t limit = start + nameRoom_;
        while (run_.stop == Stop::Reading && run_.end < limit) {
            const std::uint8_t* bytes = nullptr;
            std::size_t have = 0;
            const RvaKind kind = nameBytesAt(run_.end, bytes, have);
            if (kind == RvaKind::Zero) {
                run_.stop = Stop::Zero;
            } else if (kind == RvaKind::Unmapped) {
                run_.stop = Stop::Unmapped;
            } else {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(have, limit - run_.end));
                const void* zero = std::memchr(bytes, 0, want);
                const std::size_t keep =
                    zero == nullptr
                        ? want
                        : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes);
                nameBytes_.append(reinterpret_cast<const char*>(bytes), keep);
                run_.end += keep;
                if (zero != nullptr) {
                    run_.stop = Stop::Zero;
                }
            }
        }
        // The bytes from `start` to run_.end are mapped and none is zero.
        const std::uint64_t length = run_.end - start;
        if (length >= nameRoom_) {
            return kLong;
        }
        if (run_.stop == Stop::Unmapped) {
            return kNothing;
        }
        return ((run_.bytesAt + (start - run_.start)) << 32) | length;
    }

    // Why a stretch of name bytes read in one go ends at its end.
    enum class Stop {
        Reading,   // not known yet: the reading stopped at the name limit
        Zero,      // a zero byte, the end of every name that reaches it
        Unmapped,  // an unmapped byte, or one that cannot be read
    };

    // The stretch of name bytes the batch read last: from image RVA `start` to `end`, none zero,
    // copied to nameBytes_ from `bytesAt` on.
    struct Run {
        std::uint64_t start = 0;
        std::size_t bytesAt = 0;
        std::uint64_t end = 0;
        Stop stop = Stop::Reading;
        bool valid = false;  // false before the batch's first name
    };

    const PeLayout& layout_;
    const ImportVisitor& visitor_;
    FileBlocks blocks_;
    ImageReader image_;
    ImageReader names_;
    ImageReader ahead_;  // the names to be looked up next, fetched into the caches early
    // A file large enough that names far apart miss the caches: names are looked up in the
    // order of their RVAs and fetched ahead (kScatteredImportFile).
    const bool scattered_;
    const bool pe32Plus_;
    const std::size_t thunkSize_;
    const std::uint64_t ordinalFlag_;
    const std::size_t nameRoom_;
    const std::size_t batchThunks_;
    std::size_t entries_ = 0;
    // The batch: an answer per thunk, the keys of the thunks that import by name (entry RVA in
    // the top 32 bits, item number in the low 32), and the bytes of the names found.
    std::vector<std::uint64_t> items_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> spareKeys_;
    std::string nameBytes_;
    Run run_;
    // The names reader's last span of file bytes: RVAs from spanRva_, spanSize_ of them.
    std::uint64_t spanRva_ = 0;
    std::size_t spanSize_ = 0;
    const std::uint8_t* spanBytes_ = nullptr;
    std::string name_;
};

// The table's RVA when `found` (the directory entry has a non-zero address) and its first byte
// comes from the file.
bool tableAt(const PeLayout& layout,
             bool found,
             const pe::IMAGE_DATA_DIRECTORY& directory,
             std::uint32_t& rva) {
    std::uint32_t offset = 0;
    if (!found || !rvaToOffset(layout, directory.VirtualAddress, offset)) {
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
    // The loader binds the import table only when the image declares it.
    pe::IMAGE_DATA_DIRECTORY directory{};
    const bool imports = tableAt(layout, declaredDirectory(layout, pe::kImportDirectory, directory),
                                 directory, importsAt);
    // The delay-load helper finds its descriptors through the program's own code, never through
    // the directory: entry 13 is read wherever it lies, declared or not, as the only place that
    // shows where the names are.
    bool delay = false;
    if (tables == ImportTables::Both) {
        const bool found = dataDirectory(layout, pe::kDelayImportDirectory, directory) &&
                           directory.VirtualAddress != 0;
        delay = tableAt(layout, found, directory, delayAt);
    }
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
