#include "pe_signature.h"

namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kLfanewAt = 0x3C;
constexpr std::uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr std::uint32_t kNtSignature = 0x4550;   // "PE\0\0"

}  // namespace

bool locateNtHeaders(const Bytes& image, std::uint64_t minimumNtSize, std::size_t& ntAt) {
    if (image.size() < kDosHeaderSize || le16(image, 0) != kDosSignature) {
        return false;
    }
    // A set top bit is a negative offset, never a huge one.
    const auto lfanew = static_cast<std::int32_t>(le32(image, kLfanewAt));
    if (lfanew < 0) {
        return false;
    }
    // Never below 4, so the signature itself is always inside what was proved.
    const auto at = static_cast<std::uint64_t>(lfanew);
    if (!fitsIn(image, at, minimumNtSize < 4 ? 4 : minimumNtSize)) {
        return false;
    }
    if (le32(image, static_cast<std::size_t>(at)) != kNtSignature) {
        return false;
    }
    ntAt = static_cast<std::size_t>(at);
    return true;
}
