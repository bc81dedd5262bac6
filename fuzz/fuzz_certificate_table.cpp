#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "certificate_table.h"
#include "pe_layout.h"
#include "pe_reference.h"

// Property: the probe over a reader gives the same answer as over the whole buffer, reads only
// bytes the file holds, and nothing but the headers (the DOS header, the NT headers and the
// section table) and the first 8 bytes of the certificate table; "Present" only for a table
// inside the file where the security directory points whose first entry's dwLength covers its
// header and fits in the table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    PeLayout layout;
    decodePeLayout(image, layout);
    pe::IMAGE_DATA_DIRECTORY entry{};
    const bool haveEntry = dataDirectory(layout, pe::kSecurityDirectory, entry);
    const std::uint64_t headersEnd =
        layout.sectionTableOffset + std::uint64_t{layout.NumberOfSections} * 40;
    const std::uint64_t ntEnd = layout.ntOffset + sizeof(pe::IMAGE_NT_HEADERS64);
    // The DOS header is read first, the NT headers even when their signature is wrong.
    std::uint64_t limit = headersEnd > ntEnd ? headersEnd : ntEnd;
    limit = limit > 64 ? limit : 64;

    const ReadAt read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset > size || count > size - offset) {
            std::abort();  // the reader asks only for bytes the file holds
        }
        const bool inHeaders = offset + count <= limit;
        const bool tableStart = haveEntry && offset == entry.VirtualAddress && count == 8;
        if (!inHeaders && !tableStart) {
            std::abort();
        }
        std::memcpy(out, data + offset, count);
        return count;
    };
    const CertificateTable overReader = probeCertificateTable(read, size);
    const CertificateTable overBuffer = probeCertificateTable(bufferReader(image), image.size());
    if (overReader != overBuffer) {
        std::abort();
    }
    if (overBuffer == CertificateTable::Present) {
        if (!haveEntry || entry.Size < 8 || !fitsIn(image, entry.VirtualAddress, entry.Size)) {
            std::abort();
        }
        const std::uint32_t length = le32(image, entry.VirtualAddress);
        if (length < 8 || length > entry.Size) {
            std::abort();
        }
    }
    return 0;
}
