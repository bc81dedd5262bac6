#include "certificate_table.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kSecurityDirectory = 4;
constexpr std::uint32_t kCertificateHeaderSize = 8;  // WIN_CERTIFICATE without its data

}  // namespace

CertificateTable probeCertificateTable(const Bytes& image) {
    if (!fitsIn(image, 0, 64) || le16(image, 0) != 0x5A4D) {
        return CertificateTable::NotPE;
    }
    const std::uint64_t nt = le32(image, 0x3C);
    // Signature, file header and the optional header's magic.
    if (!fitsIn(image, nt, 4 + 20 + 2) || le32(image, static_cast<std::size_t>(nt)) != 0x4550) {
        return CertificateTable::NotPE;
    }
    const auto at = static_cast<std::size_t>(nt);
    const std::uint16_t optionalSize = le16(image, at + 20);
    const std::size_t optional = at + 24;
    const std::uint16_t magic = le16(image, optional);
    std::size_t countAt = 0;
    if (magic == 0x10B) {
        countAt = 92;
    } else if (magic == 0x20B) {
        countAt = 108;
    } else {
        return CertificateTable::NotPE;
    }
    const std::size_t entry = countAt + 4 + kSecurityDirectory * 8;
    // The entry must be declared by both the directory count and the optional header's size.
    if (!fitsIn(image, optional, countAt + 4) ||
        le32(image, optional + countAt) <= kSecurityDirectory || optionalSize < entry + 8 ||
        !fitsIn(image, optional + entry, 8)) {
        return CertificateTable::Absent;
    }
    const std::uint32_t offset = le32(image, optional + entry);
    const std::uint32_t size = le32(image, optional + entry + 4);
    if (offset == 0 || size == 0) {
        return CertificateTable::Absent;
    }
    if (size < kCertificateHeaderSize || !fitsIn(image, offset, size)) {
        return CertificateTable::OutOfFile;
    }
    return CertificateTable::Present;
}
