#include "pe_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// RVAs are 32 bits: nothing of the image lies at or past 4 GiB.
constexpr std::uint64_t kRvaSpace = std::uint64_t{1} << 32;

constexpr std::size_t kDosHeaderSize = sizeof(pe::IMAGE_DOS_HEADER);
constexpr std::size_t kNtHeadersSize = sizeof(pe::IMAGE_NT_HEADERS64);
constexpr std::size_t kSectionHeaderSize = sizeof(pe::IMAGE_SECTION_HEADER);
constexpr std::size_t kFileHeaderAt = offsetof(pe::IMAGE_NT_HEADERS64, FileHeader);
constexpr std::size_t kOptionalHeaderAt = offsetof(pe::IMAGE_NT_HEADERS64, OptionalHeader);

std::size_t readUpTo(const ReadAt& read, std::uint64_t offset, std::size_t count, Bytes& out) {
    out.resize(count);
    const std::size_t got = count == 0 ? 0 : read(offset, out.data(), count);
    out.resize(std::min(got, count));
    return out.size();
}

PeSection decodeSection(ByteView table, std::size_t at) {
    PeSection s;
    std::memcpy(s.Name, table.data() + at + offsetof(pe::IMAGE_SECTION_HEADER, Name),
                sizeof s.Name);
    s.VirtualSize = le32(table, at + offsetof(pe::IMAGE_SECTION_HEADER, VirtualSize));
    s.VirtualAddress = le32(table, at + offsetof(pe::IMAGE_SECTION_HEADER, VirtualAddress));
    s.SizeOfRawData = le32(table, at + offsetof(pe::IMAGE_SECTION_HEADER, SizeOfRawData));
    s.PointerToRawData = le32(table, at + offsetof(pe::IMAGE_SECTION_HEADER, PointerToRawData));
    s.Characteristics = le32(table, at + offsetof(pe::IMAGE_SECTION_HEADER, Characteristics));
    return s;
}

// The loader's page size: smaller section alignments map the file one to one.
constexpr std::uint32_t kPageSize = 0x1000;
// The loader reads raw data in 512-byte sectors: PointerToRawData is rounded down to one.
constexpr std::uint32_t kSectorMask = 0x1FF;

std::uint64_t alignUp(std::uint64_t value, std::uint32_t alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// Bytes of the section in memory: VirtualSize, or SizeOfRawData when it is 0 (old linkers'
// output), rounded up to SectionAlignment.
std::uint64_t memorySize(const PeLayout& layout, const PeSection& s) {
    return alignUp(s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData, layout.SectionAlignment);
}

// Bytes at the start of the memory range that come from the file: from the rounded-down
// pointer to the declared end of the raw data, never past the memory range. Windows zero-fills
// the rest; Wine reads on to the end of the last 512-byte sector, a few bytes more.
std::uint64_t fileBytes(const PeLayout& layout, const PeSection& s) {
    return std::min<std::uint64_t>(
        std::uint64_t{s.SizeOfRawData} + (s.PointerToRawData & kSectorMask), memorySize(layout, s));
}

// The RVA range [start, end) a section owns in memory. The end wraps at 2^32 as the format's
// address arithmetic does, and a range whose end wrapped to or below its start holds nothing.
void sectionRange(const PeLayout& layout,
                  const PeSection& s,
                  std::uint32_t& start,
                  std::uint32_t& end) {
    start = s.VirtualAddress;
    end = static_cast<std::uint32_t>(s.VirtualAddress + memorySize(layout, s));
}

// Builds the elementary ranges between all range boundaries and paints each with the last
// section in table order that covers it. A "next unpainted range" forest with path halving
// makes every range painted once: O(n log n) for n sections.
void buildRangeIndex(PeLayout& layout) {
    std::vector<std::uint32_t> bounds;
    bounds.reserve(layout.sections.size() * 2);
    for (const PeSection& s : layout.sections) {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        sectionRange(layout, s, start, end);
        if (start < end) {
            bounds.push_back(start);
            bounds.push_back(end);
        }
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    layout.rangeStarts = bounds;
    layout.rangeOwner.assign(bounds.size(), kNoSection);
    if (bounds.empty()) {
        return;
    }
    std::vector<std::size_t> next(bounds.size() + 1);
    for (std::size_t i = 0; i < next.size(); ++i) {
        next[i] = i;
    }
    auto find = [&next](std::size_t i) {
        while (next[i] != i) {
            next[i] = next[next[i]];
            i = next[i];
        }
        return i;
    };
    for (std::size_t index = layout.sections.size(); index-- > 0;) {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        sectionRange(layout, layout.sections[index], start, end);
        if (start >= end) {
            continue;
        }
        const auto first = static_cast<std::size_t>(
            std::lower_bound(bounds.begin(), bounds.end(), start) - bounds.begin());
        const auto last = static_cast<std::size_t>(
            std::lower_bound(bounds.begin(), bounds.end(), end) - bounds.begin());
        for (std::size_t r = find(first); r < last; r = find(r)) {
            layout.rangeOwner[r] = static_cast<std::uint32_t>(index);
            next[r] = r + 1;
        }
    }
}

// The section that owns `rva` in memory (kNoSection for none), from the range index, and the
// end of the elementary range that holds it (2^32 as 0x100000000).
std::uint32_t ownerOf(const PeLayout& layout, std::uint32_t rva, std::uint64_t& rangeEnd) {
    rangeEnd = std::uint64_t{1} << 32;
    const auto after = std::upper_bound(layout.rangeStarts.begin(), layout.rangeStarts.end(), rva);
    if (after != layout.rangeStarts.end()) {
        rangeEnd = *after;
    }
    if (after == layout.rangeStarts.begin()) {
        return kNoSection;
    }
    return layout.rangeOwner[static_cast<std::size_t>(after - layout.rangeStarts.begin()) - 1];
}

// The place of `rva` once the owning section (or none) is known; `rangeEnd` bounds the run
// (the end of the elementary range, 2^32 as 0x100000000).
RvaPlace place(const PeLayout& layout,
               std::uint32_t owner,
               std::uint32_t rva,
               std::uint64_t rangeEnd) {
    RvaPlace where;
    std::uint64_t fileAt = 0;
    std::uint64_t run = 0;
    if (layout.flat) {
        // The whole file is the image.
        fileAt = rva;
        run = layout.fileSize > rva ? layout.fileSize - rva : 0;
    } else if (owner != kNoSection) {
        const PeSection& s = layout.sections[owner];
        const std::uint32_t delta = rva - s.VirtualAddress;
        const std::uint64_t supplied = fileBytes(layout, s);
        if (delta >= supplied) {
            where.kind = RvaKind::Zero;
            where.run = rangeEnd - rva;
            return where;
        }
        // A 32-bit sum, as the format's offsets are.
        fileAt = static_cast<std::uint32_t>((s.PointerToRawData & ~kSectorMask) + delta);
        run = std::min<std::uint64_t>(supplied - delta, rangeEnd - rva);
    } else {
        if (!sectionTableComplete(layout)) {
            // The section that would decide the RVA may be one of the missing headers.
            return where;
        }
        // The headers are mapped one-to-one at the start of the image.
        if (rva >= layout.SizeOfHeaders) {
            return where;
        }
        fileAt = rva;
        run = std::min<std::uint64_t>(layout.SizeOfHeaders, rangeEnd) - rva;
    }
    if (fileAt >= layout.fileSize) {
        return where;
    }
    where.kind = RvaKind::File;
    where.offset = static_cast<std::uint32_t>(fileAt);
    // Contiguous in the file: no further than its end or the end of 32-bit offsets.
    where.run =
        std::min<std::uint64_t>({run, layout.fileSize - fileAt, (std::uint64_t{1} << 32) - fileAt});
    return where;
}

}  // namespace

bool decodePeLayout(const ReadAt& read, std::uint64_t fileSize, PeLayout& layout) {
    layout = PeLayout{};
    layout.fileSize = fileSize;
    Bytes dos;
    if (fileSize < kDosHeaderSize || readUpTo(read, 0, kDosHeaderSize, dos) < kDosHeaderSize ||
        le16(dos, offsetof(pe::IMAGE_DOS_HEADER, e_magic)) != pe::kDosSignature) {
        return false;
    }
    // A set top bit is a negative offset, never a huge one.
    const auto lfanew =
        static_cast<std::int32_t>(le32(dos, offsetof(pe::IMAGE_DOS_HEADER, e_lfanew)));
    if (lfanew < 0 || static_cast<std::uint64_t>(lfanew) >= fileSize) {
        return false;
    }
    layout.ntOffset = static_cast<std::uint64_t>(lfanew);
    const auto ntRoom = static_cast<std::size_t>(
        std::min<std::uint64_t>(kNtHeadersSize, fileSize - layout.ntOffset));
    Bytes& nt = layout.nt;
    if (readUpTo(read, layout.ntOffset, ntRoom, nt) < 4 ||
        le32(nt, offsetof(pe::IMAGE_NT_HEADERS64, Signature)) != pe::kNtSignature) {
        return false;
    }
    layout.signature = true;
    std::uint16_t value = 0;
    if (ntField16(layout, kOptionalHeaderAt + offsetof(pe::IMAGE_OPTIONAL_HEADER64, Magic),
                  value)) {
        layout.magic = value;
    }
    // The same places in PE32 and PE32+ optional headers.
    std::uint32_t field = 0;
    if (ntField32(layout,
                  kOptionalHeaderAt + offsetof(pe::IMAGE_OPTIONAL_HEADER64, SectionAlignment),
                  field)) {
        layout.SectionAlignment = field;
        layout.flat = field != 0 && field < kPageSize;
    }
    if (ntField32(layout, kOptionalHeaderAt + offsetof(pe::IMAGE_OPTIONAL_HEADER64, FileAlignment),
                  field)) {
        layout.FileAlignment = field;
    }
    if (ntField32(layout, kOptionalHeaderAt + offsetof(pe::IMAGE_OPTIONAL_HEADER64, SizeOfHeaders),
                  field)) {
        layout.SizeOfHeaders = field;
    }
    if (!fitsIn(nt, 0, kOptionalHeaderAt)) {
        return true;  // no whole file header: no section table to speak of
    }
    layout.NumberOfSections =
        le16(nt, kFileHeaderAt + offsetof(pe::IMAGE_FILE_HEADER, NumberOfSections));
    layout.SizeOfOptionalHeader =
        le16(nt, kFileHeaderAt + offsetof(pe::IMAGE_FILE_HEADER, SizeOfOptionalHeader));
    layout.Characteristics =
        le16(nt, kFileHeaderAt + offsetof(pe::IMAGE_FILE_HEADER, Characteristics));

    // The table starts right after the optional header's declared size, even when that size is
    // too small and the table overlaps the optional header. Headers past the end of the file
    // are missing; the ones before them are kept.
    layout.sectionTableOffset = layout.ntOffset + kOptionalHeaderAt + layout.SizeOfOptionalHeader;
    std::uint64_t whole = 0;
    if (layout.sectionTableOffset <= fileSize) {
        whole = std::min<std::uint64_t>(
            layout.NumberOfSections, (fileSize - layout.sectionTableOffset) / kSectionHeaderSize);
    }
    Bytes table;
    const std::size_t got = readUpTo(read, layout.sectionTableOffset,
                                     static_cast<std::size_t>(whole) * kSectionHeaderSize, table);
    const std::size_t count = got / kSectionHeaderSize;
    layout.sections.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        layout.sections.push_back(decodeSection(table, i * kSectionHeaderSize));
    }
    buildRangeIndex(layout);
    return true;
}

bool hasNtHeaders(const PeLayout& layout, std::uint64_t minimumSize) {
    // A read that failed gives fewer header bytes than the file's size promises.
    return layout.signature &&
           layout.nt.size() >= std::min<std::uint64_t>(minimumSize, kNtHeadersSize) &&
           minimumSize <= layout.fileSize - layout.ntOffset;
}

bool hasKnownMagic(const PeLayout& layout) {
    return layout.magic == pe::kPe32Magic || layout.magic == pe::kPe32PlusMagic;
}

bool isPe32(const PeLayout& layout) {
    return layout.magic == pe::kPe32Magic;
}

std::size_t optionalFieldOffset(const PeLayout& layout,
                                std::size_t offsetPe32,
                                std::size_t offsetPe32Plus) {
    return kOptionalHeaderAt + (isPe32(layout) ? offsetPe32 : offsetPe32Plus);
}

bool ntField16(const PeLayout& layout, std::size_t offset, std::uint16_t& value) {
    if (!fitsIn(layout.nt, offset, 2)) {
        return false;
    }
    value = le16(layout.nt, offset);
    return true;
}

bool ntField32(const PeLayout& layout, std::size_t offset, std::uint32_t& value) {
    if (!fitsIn(layout.nt, offset, 4)) {
        return false;
    }
    value = le32(layout.nt, offset);
    return true;
}

bool dataDirectory(const PeLayout& layout, int index, pe::IMAGE_DATA_DIRECTORY& entry) {
    if (index < 0 || index >= pe::kDirectoryCount) {
        return false;
    }
    const std::size_t at =
        optionalFieldOffset(layout, offsetof(pe::IMAGE_OPTIONAL_HEADER32, DataDirectory),
                            offsetof(pe::IMAGE_OPTIONAL_HEADER64, DataDirectory)) +
        static_cast<std::size_t>(index) * sizeof(pe::IMAGE_DATA_DIRECTORY);
    return ntField32(layout, at + offsetof(pe::IMAGE_DATA_DIRECTORY, VirtualAddress),
                     entry.VirtualAddress) &&
           ntField32(layout, at + offsetof(pe::IMAGE_DATA_DIRECTORY, Size), entry.Size);
}

bool numberOfRvaAndSizes(const PeLayout& layout, std::uint32_t& count) {
    return ntField32(
        layout,
        optionalFieldOffset(layout, offsetof(pe::IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes),
                            offsetof(pe::IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes)),
        count);
}

bool declaredDirectory(const PeLayout& layout, int index, pe::IMAGE_DATA_DIRECTORY& entry) {
    std::uint32_t declared = 0;
    pe::IMAGE_DATA_DIRECTORY found{};
    if (index < 0 || !numberOfRvaAndSizes(layout, declared) ||
        declared <= static_cast<std::uint32_t>(index) || !dataDirectory(layout, index, found) ||
        found.VirtualAddress == 0) {
        return false;
    }
    entry = found;
    return true;
}

bool sectionTableComplete(const PeLayout& layout) {
    return layout.sections.size() == layout.NumberOfSections;
}

const PeSection* sectionHolding(const PeLayout& layout, std::uint32_t rva) {
    std::uint64_t rangeEnd = 0;
    const std::uint32_t owner = ownerOf(layout, rva, rangeEnd);
    return owner == kNoSection ? nullptr : &layout.sections[owner];
}

RvaPlace mapRva(const PeLayout& layout, std::uint32_t rva) {
    if (!layout.signature) {
        return RvaPlace{};
    }
    std::uint64_t rangeEnd = 0;
    const std::uint32_t owner = ownerOf(layout, rva, rangeEnd);
    return place(layout, owner, rva, rangeEnd);
}

bool rvaToOffset(const PeLayout& layout, std::uint32_t rva, std::uint32_t& offset) {
    // RVA 0 stands for "no data" in every directory and table, although it lies in the headers.
    if (rva == 0) {
        return false;
    }
    const RvaPlace where = mapRva(layout, rva);
    if (where.kind != RvaKind::File) {
        return false;
    }
    offset = where.offset;
    return true;
}

std::size_t copyImageBytes(const PeLayout& layout,
                           const ReadAt& read,
                           std::uint64_t rva,
                           std::uint8_t* out,
                           std::size_t count) {
    std::size_t done = 0;
    while (done < count && rva < kRvaSpace) {
        const RvaPlace at = mapRva(layout, static_cast<std::uint32_t>(rva));
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, at.run));
        if (at.kind == RvaKind::Unmapped || piece == 0) {
            break;
        }
        std::size_t got = piece;
        if (at.kind == RvaKind::Zero) {
            std::memset(out + done, 0, piece);
        } else {
            got = read(at.offset, out + done, piece);
        }
        done += got;
        rva += got;
        if (got < piece) {
            break;
        }
    }
    return done;
}

bool readImageBytes(const PeLayout& layout,
                    const ReadAt& read,
                    std::uint64_t rva,
                    std::uint8_t* out,
                    std::size_t count) {
    return copyImageBytes(layout, read, rva, out, count) == count;
}

std::size_t readCliHeader(const PeLayout& layout,
                          const ReadAt& read,
                          pe::IMAGE_COR20_HEADER& header) {
    header = pe::IMAGE_COR20_HEADER{};
    pe::IMAGE_DATA_DIRECTORY directory{};
    if (!layout.signature || !declaredDirectory(layout, pe::kRuntimeDirectory, directory)) {
        return 0;
    }
    std::uint8_t bytes[sizeof(pe::IMAGE_COR20_HEADER)] = {};
    const std::size_t got =
        copyImageBytes(layout, read, directory.VirtualAddress, bytes, sizeof bytes);
    // What a short read may have left behind past the bytes it delivered reads as zero.
    std::fill(bytes + got, bytes + sizeof bytes, std::uint8_t{0});
    const ByteView view(bytes, sizeof bytes);
    const auto directoryAt = [&view](std::size_t at) {
        return pe::IMAGE_DATA_DIRECTORY{le32(view, at), le32(view, at + 4)};
    };
    using H = pe::IMAGE_COR20_HEADER;
    header.cb = le32(view, offsetof(H, cb));
    header.MajorRuntimeVersion = le16(view, offsetof(H, MajorRuntimeVersion));
    header.MinorRuntimeVersion = le16(view, offsetof(H, MinorRuntimeVersion));
    header.MetaData = directoryAt(offsetof(H, MetaData));
    header.Flags = le32(view, offsetof(H, Flags));
    header.EntryPointToken = le32(view, offsetof(H, EntryPointToken));
    header.Resources = directoryAt(offsetof(H, Resources));
    header.StrongNameSignature = directoryAt(offsetof(H, StrongNameSignature));
    header.CodeManagerTable = directoryAt(offsetof(H, CodeManagerTable));
    header.VTableFixups = directoryAt(offsetof(H, VTableFixups));
    header.ExportAddressTableJumps = directoryAt(offsetof(H, ExportAddressTableJumps));
    header.ManagedNativeHeader = directoryAt(offsetof(H, ManagedNativeHeader));
    return got;
}
