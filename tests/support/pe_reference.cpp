#include "pe_reference.h"

#include <algorithm>
#include <cstring>

ReadAt bufferReader(ByteView image) {
    return [image](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset >= image.size()) {
            return std::size_t{0};
        }
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, image.size() - offset));
        std::memcpy(out, image.data() + offset, n);
        return n;
    };
}

bool decodePeLayout(ByteView image, PeLayout& layout) {
    return decodePeLayout(bufferReader(image), image.size(), layout);
}

bool findNtHeaders(ByteView image,
                   bool (*accepts)(const PeLayout& layout),
                   const pe::IMAGE_NT_HEADERS64*& nt) {
    PeLayout layout;
    decodePeLayout(image, layout);
    if (!accepts(layout)) {
        return false;
    }
    // A position inside the buffer only; fields are read through le16/le32 at offsets.
    nt = reinterpret_cast<const pe::IMAGE_NT_HEADERS64*>(image.data() + layout.ntOffset);
    return true;
}

namespace {

// Below the page size the loader maps the file one to one.
constexpr std::uint32_t kPageSize = 0x1000;
// Raw data is read in 512-byte sectors: PointerToRawData is rounded down to one.
constexpr std::uint32_t kSectorMask = 0x1FF;

// VirtualSize (SizeOfRawData when it is 0) rounded up to SectionAlignment.
std::uint64_t memorySize(const PeLayout& layout, const PeSection& s) {
    const std::uint64_t size = s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData;
    const std::uint32_t alignment = layout.SectionAlignment;
    return alignment <= 1 ? size : (size + alignment - 1) / alignment * alignment;
}

}  // namespace

bool rvaToOffsetByWalk(const PeLayout& layout, std::uint32_t rva, std::uint32_t& offset) {
    if (rva == 0 || !layout.signature) {
        return false;
    }
    std::uint64_t fileAt = rva;
    const bool flat = layout.SectionAlignment != 0 && layout.SectionAlignment < kPageSize;
    if (!flat) {
        const PeSection* owner = nullptr;
        for (std::size_t index = layout.sections.size(); index-- > 0;) {
            const PeSection& s = layout.sections[index];
            // The end wraps at 2^32, as the format's address arithmetic does.
            const auto end = static_cast<std::uint32_t>(s.VirtualAddress + memorySize(layout, s));
            if (rva >= s.VirtualAddress && rva < end) {
                owner = &s;
                break;
            }
        }
        if (owner != nullptr) {
            const std::uint32_t delta = rva - owner->VirtualAddress;
            const std::uint64_t supplied = std::min<std::uint64_t>(
                std::uint64_t{owner->SizeOfRawData} + (owner->PointerToRawData & kSectorMask),
                memorySize(layout, *owner));
            if (delta >= supplied) {
                return false;  // the zero-filled tail
            }
            fileAt = static_cast<std::uint32_t>((owner->PointerToRawData & ~kSectorMask) + delta);
        } else if (!sectionTableComplete(layout) || rva >= layout.SizeOfHeaders) {
            return false;
        }
    }
    if (fileAt >= layout.fileSize) {
        return false;
    }
    offset = static_cast<std::uint32_t>(fileAt);
    return true;
}

ManagedImports readManagedImports(ByteView image) {
    PeLayout layout;
    if (!decodePeLayout(image, layout)) {
        return ManagedImports{};
    }
    return readManagedImports(layout, bufferReader(image));
}

const char* clrReadName(ClrRead status) {
    switch (status) {
        case ClrRead::NotManaged:
            return "NOT_MANAGED";
        case ClrRead::Read:
            return "READ";
        case ClrRead::TooLarge:
            return "TOO_LARGE";
        case ClrRead::Unreadable:
            return "UNREADABLE";
    }
    return "UNREADABLE";
}
