#include "pe_image.h"

#include <cstddef>

bool hasNTHeaders(const PeLayout& layout) {
    return ntHeadersInFile(layout, sizeof(IMAGE_NT_HEADERS64)) &&
           (layout.magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
            layout.magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC);
}

bool getNTHeaders(ByteView image, const IMAGE_NT_HEADERS64*& nt) {
    PeLayout layout;
    if (!decodePeLayout(image, layout) || !hasNTHeaders(layout)) {
        return false;
    }
    // A position inside the buffer only; fields are read through le16/le32 at offsets.
    nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + layout.ntOffset);
    return true;
}

bool ntHeadersOffset(ByteView image, const IMAGE_NT_HEADERS64* nt, std::uint32_t& offset) {
    if (nt == nullptr || image.empty()) {
        return false;
    }
    // Compared as integers: pointers into different objects cannot be ordered portably.
    const auto base = reinterpret_cast<std::uintptr_t>(image.data());
    const auto at = reinterpret_cast<std::uintptr_t>(nt);
    if (at < base || !fitsIn(image, at - base, sizeof(IMAGE_NT_HEADERS64))) {
        return false;
    }
    offset = static_cast<std::uint32_t>(at - base);
    return true;
}

bool rvaToOffset(const IMAGE_NT_HEADERS64* nt,
                 ByteView image,
                 std::uint32_t rva,
                 std::uint32_t& offset) {
    std::uint32_t ntAt = 0;
    PeLayout layout;
    if (!ntHeadersOffset(image, nt, ntAt) || !decodePeLayout(image, layout) ||
        layout.ntOffset != ntAt) {
        return false;
    }
    return rvaToOffset(layout, rva, offset);
}
