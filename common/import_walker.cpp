#include "import_walker.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kDescriptorSize = sizeof(pe::IMAGE_IMPORT_DESCRIPTOR);
// IMAGE_IMPORT_BY_NAME: a 2-byte hint, then the zero-terminated name.
constexpr std::uint32_t kHintSize = 2;
constexpr std::uint64_t kRvaSpace = std::uint64_t{1} << 32;

// Reads the loaded image at RVAs: bytes from the file through a window (the walk reads many
// small pieces that lie close together, and each would otherwise be a system call), zeros
// where the loader zero-fills, nothing where nothing is mapped.
class ImageReader {
   public:
    ImageReader(const PeLayout& layout, const ReadAt& read) : layout_(layout), read_(read) {}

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
            if (offset < windowAt_ || offset >= windowAt_ + windowSize_) {
                windowAt_ = offset;
                windowSize_ = read_(offset, window_.data(), window_.size());
                if (windowSize_ == 0) {
                    return false;
                }
            }
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(count, windowAt_ + windowSize_ - offset));
            std::memcpy(out, window_.data() + (offset - windowAt_), n);
            offset += n;
            out += n;
            count -= n;
        }
        return true;
    }

    const PeLayout& layout_;
    const ReadAt& read_;
    std::vector<std::uint8_t> window_ = std::vector<std::uint8_t>(16 * 1024);
    std::uint64_t windowAt_ = 0;
    std::size_t windowSize_ = 0;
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

}  // namespace

ImportWalk walkImports(const PeLayout& layout,
                       const ReadAt& read,
                       const ImportVisitor& visitor,
                       std::size_t nameLimit) {
    pe::IMAGE_DATA_DIRECTORY directory{};
    std::uint32_t offset = 0;
    if (!dataDirectory(layout, pe::kImportDirectory, directory) || directory.VirtualAddress == 0 ||
        !rvaToOffset(layout, directory.VirtualAddress, offset)) {
        return ImportWalk::NoTable;
    }
    const bool pe32Plus = layout.magic == pe::kPe32PlusMagic;
    const std::size_t thunkSize = pe32Plus ? 8 : 4;
    const std::uint64_t ordinalFlag = pe32Plus ? 0x8000000000000000ull : 0x80000000ull;
    // The name plus its terminating zero.
    const std::size_t nameRoom = std::min(nameLimit, kMaxImportNameLength) + 1;
    // One reader for the tables and one for the names, so that reading a name does not push
    // the thunk table out of the window.
    ImageReader image(layout, read);
    ImageReader names(layout, read);
    std::size_t entries = 0;
    std::string name;
    for (std::uint64_t at = directory.VirtualAddress;; at += kDescriptorSize) {
        std::uint8_t descriptor[kDescriptorSize];
        if (++entries > kMaxImportEntries) {
            return ImportWalk::TooLarge;
        }
        if (!image.get(at, descriptor, kDescriptorSize)) {
            break;
        }
        const ByteView d(descriptor, kDescriptorSize);
        const std::uint32_t originalFirstThunk =
            le32(d, offsetof(pe::IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk));
        const std::uint32_t firstThunk = le32(d, offsetof(pe::IMAGE_IMPORT_DESCRIPTOR, FirstThunk));
        const std::uint32_t tableRva = originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
        if (tableRva == 0) {
            break;
        }
        if (visitor.descriptor) {
            visitor.descriptor();
        }
        if (!image.inFile(tableRva)) {
            continue;
        }
        for (std::uint64_t thunkAt = tableRva; thunkAt < kRvaSpace; thunkAt += thunkSize) {
            std::uint8_t raw[8];
            if (++entries > kMaxImportEntries) {
                return ImportWalk::TooLarge;
            }
            if (!image.get(thunkAt, raw, thunkSize)) {
                break;
            }
            const ByteView t(raw, thunkSize);
            const std::uint64_t thunk = pe32Plus ? le64(t, 0) : le32(t, 0);
            if (thunk == 0) {
                break;
            }
            if ((thunk & ordinalFlag) != 0) {
                if (visitor.ordinal) {
                    visitor.ordinal();
                }
                continue;
            }
            // In PE32+ only the low 32 bits hold the RVA; bits 32 to 62 carry nothing.
            const auto entryRva = static_cast<std::uint32_t>(thunk);
            if (entryRva == 0 || !names.inFile(entryRva)) {
                continue;
            }
            switch (readName(names, std::uint64_t{entryRva} + kHintSize, nameRoom, name)) {
                case NameRead::Name:
                    if (visitor.name) {
                        visitor.name(name);
                    }
                    break;
                case NameRead::Long:
                    if (visitor.longName) {
                        visitor.longName();
                    }
                    break;
                case NameRead::Unmapped:
                    break;
            }
        }
    }
    return ImportWalk::Walked;
}
