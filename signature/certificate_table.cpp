#include "certificate_table.h"

#include <cstddef>

namespace {

// WIN_CERTIFICATE without its data: dwLength, wRevision, wCertificateType.
constexpr std::uint32_t kCertificateHeaderSize = 8;

}  // namespace

CertificateTable probeCertificateTable(const PeLayout& layout, const ReadAt& read) {
    if (!layout.signature || !hasKnownMagic(layout)) {
        return CertificateTable::NotPe;
    }
    // The entry must be declared by both the directory count and the optional header's size;
    // the loader and the signature check ignore an entry that either leaves out.
    const std::size_t entryEnd =
        (isPe32(layout) ? offsetof(pe::IMAGE_OPTIONAL_HEADER32, DataDirectory)
                        : offsetof(pe::IMAGE_OPTIONAL_HEADER64, DataDirectory)) +
        (pe::kSecurityDirectory + 1) * sizeof(pe::IMAGE_DATA_DIRECTORY);
    pe::IMAGE_DATA_DIRECTORY entry{};
    if (!declaredDirectory(layout, pe::kSecurityDirectory, entry) ||
        layout.SizeOfOptionalHeader < entryEnd || entry.Size == 0) {
        return CertificateTable::Absent;
    }
    // A file offset and a size: compared against the room left, so no sum can wrap.
    if (entry.Size < kCertificateHeaderSize || entry.VirtualAddress > layout.fileSize ||
        entry.Size > layout.fileSize - entry.VirtualAddress) {
        return CertificateTable::OutOfFile;
    }
    // The table is a run of WIN_CERTIFICATE entries, each dwLength bytes long header included.
    // A first entry that cannot hold its own header or claims more than the table holds is a
    // damaged table, whatever follows; the trust check is not asked to read it.
    Bytes header(kCertificateHeaderSize);
    if (read(entry.VirtualAddress, header.data(), header.size()) != header.size()) {
        return CertificateTable::OutOfFile;
    }
    const std::uint32_t length = le32(header, 0);
    if (length < kCertificateHeaderSize || length > entry.Size) {
        return CertificateTable::Damaged;
    }
    return CertificateTable::Present;
}

CertificateTable probeCertificateTable(const ReadAt& read, std::uint64_t fileSize) {
    PeLayout layout;
    decodePeLayout(read, fileSize, layout);
    return probeCertificateTable(layout, read);
}
