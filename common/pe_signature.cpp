#include "pe_signature.h"

#include <cstddef>

#include "pe_format.h"

bool locateNtHeaders(ByteView image, std::uint64_t minimumNtSize, std::size_t& ntAt) {
    if (!fitsIn(image, 0, sizeof(IMAGE_DOS_HEADER)) ||
        le16(image, offsetof(IMAGE_DOS_HEADER, e_magic)) != IMAGE_DOS_SIGNATURE) {
        return false;
    }
    // A set top bit is a negative offset, never a huge one.
    const auto lfanew =
        static_cast<std::int32_t>(le32(image, offsetof(IMAGE_DOS_HEADER, e_lfanew)));
    if (lfanew < 0) {
        return false;
    }
    // Never less than the signature itself, so the signature always lies inside what was proved.
    constexpr std::uint64_t kSignatureSize = sizeof(IMAGE_NT_HEADERS64::Signature);
    const auto at = static_cast<std::uint64_t>(lfanew);
    if (!fitsIn(image, at, minimumNtSize < kSignatureSize ? kSignatureSize : minimumNtSize)) {
        return false;
    }
    if (le32(image, static_cast<std::size_t>(at) + offsetof(IMAGE_NT_HEADERS64, Signature)) !=
        IMAGE_NT_SIGNATURE) {
        return false;
    }
    ntAt = static_cast<std::size_t>(at);
    return true;
}
