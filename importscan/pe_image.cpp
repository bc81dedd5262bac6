#include "pe_image.h"

#include <algorithm>
#include <cstddef>

#include "pe_signature.h"

namespace {

// Signature, file header and a whole PE32+ optional header with its 16 data directories.
constexpr std::size_t kNtHeadersSize = sizeof(IMAGE_NT_HEADERS64);

}  // namespace

bool getNTHeaders(const Bytes& image, const IMAGE_NT_HEADERS64*& nt) {
    std::size_t lfanew = 0;
    if (!locateNtHeaders(image, kNtHeadersSize, lfanew)) {
        return false;
    }
    const std::uint16_t magic = le16(image, lfanew + kNtMagic);
    if (magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC && magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        return false;
    }
    // A position inside the buffer only; fields are read through le16/le32 at offsets.
    nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + lfanew);
    return true;
}

bool ntHeadersOffset(const Bytes& image, const IMAGE_NT_HEADERS64* nt, std::uint32_t& offset) {
    if (nt == nullptr || image.empty()) {
        return false;
    }
    // Compared as integers: pointers into different objects cannot be ordered portably.
    const auto base = reinterpret_cast<std::uintptr_t>(image.data());
    const auto at = reinterpret_cast<std::uintptr_t>(nt);
    if (at < base || !fitsIn(image, at - base, kNtHeadersSize)) {
        return false;
    }
    offset = static_cast<std::uint32_t>(at - base);
    return true;
}

bool rvaToOffset(const IMAGE_NT_HEADERS64* nt,
                 const Bytes& image,
                 std::uint32_t rva,
                 std::uint32_t& offset) {
    // RVA 0 stands for "no data" in every directory and table, although it lies in the headers.
    if (rva == 0) {
        return false;
    }
    std::uint32_t ntAt = 0;
    if (!ntHeadersOffset(image, nt, ntAt)) {
        return false;
    }
    const std::uint32_t sectionCount = le16(image, ntAt + kNtNumberOfSections);
    const std::uint64_t table =
        std::uint64_t{ntAt} + kNtOptionalHeader + le16(image, ntAt + kNtSizeOfOptionalHeader);
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t header = table + std::uint64_t{i} * kSectionHeaderSize;
        if (!fitsIn(image, header, kSectionHeaderSize)) {
            // Headers are contiguous, so every later one is missing too.
            return false;
        }
        const auto at = static_cast<std::size_t>(header);
        const std::uint32_t virtualSize = le32(image, at + 8);
        const std::uint32_t virtualAddress = le32(image, at + 12);
        const std::uint32_t sizeOfRawData = le32(image, at + 16);
        const std::uint32_t pointerToRawData = le32(image, at + 20);
        if (rva < virtualAddress) {
            continue;
        }
        // A VirtualSize of 0 is common in old linkers' output: the raw size gives the range.
        // The sum wraps at 2^32 as the format's address arithmetic does.
        const std::uint32_t span = std::max(virtualSize, sizeOfRawData);
        if (rva >= static_cast<std::uint32_t>(virtualAddress + span)) {
            continue;
        }
        // The first section that holds the RVA decides, even when it cannot map it.
        const std::uint32_t delta = rva - virtualAddress;
        if (delta >= sizeOfRawData) {
            // The part of a section past its raw data exists only in memory.
            return false;
        }
        const auto translated = static_cast<std::uint32_t>(delta + pointerToRawData);
        if (translated >= image.size()) {
            return false;
        }
        offset = translated;
        return true;
    }
    // The headers are mapped one-to-one at the start of the image.
    const std::uint32_t sizeOfHeaders = le32(image, ntAt + kNtSizeOfHeaders);
    if (rva < sizeOfHeaders && rva < image.size()) {
        offset = rva;
        return true;
    }
    return false;
}
