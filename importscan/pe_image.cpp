#include "pe_image.h"

#include <cstddef>

bool getNTHeaders(const PeLayout& layout) {
    return hasNtHeaders(layout, sizeof(pe::IMAGE_NT_HEADERS64)) && hasKnownMagic(layout);
}

bool getNTHeaders(ByteView image, const pe::IMAGE_NT_HEADERS64*& nt) {
    return findNtHeaders(image, getNTHeaders, nt);
}

bool ntHeadersOffset(ByteView image, const pe::IMAGE_NT_HEADERS64* nt, std::uint32_t& offset) {
    if (nt == nullptr || image.empty()) {
        return false;
    }
    // Compared as integers: pointers into different objects cannot be ordered portably.
    const auto base = reinterpret_cast<std::uintptr_t>(image.data());
    const auto at = reinterpret_cast<std::uintptr_t>(nt);
    if (at < base || !fitsIn(image, at - base, sizeof(pe::IMAGE_NT_HEADERS64))) {
        return false;
    }
    offset = static_cast<std::uint32_t>(at - base);
    return true;
}

bool rvaToOffset(const pe::IMAGE_NT_HEADERS64* nt,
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
