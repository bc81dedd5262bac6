#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "certificate_table.h"
#include "pe_layout.h"

// Property: the probe over a reader gives the same answer as over the whole buffer, reads only
// inside the file and no further than the headers (the DOS header, the NT headers and the
// section table), and "Present" only for a table of at least a certificate header that lies
// inside the file where the security directory points.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    std::uint64_t furthest = 0;
    const ReadAt read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset > size || count > size - offset) {
            std::abort();  // the reader asks only for bytes the file holds
        }
        std::memcpy(out, data + offset, count);
        furthest = offset + count > furthest ? offset + count : furthest;
        return count;
    };
    const CertificateTable overReader = probeCertificateTable(read, size);
    const CertificateTable overBuffer = probeCertificateTable(image);
    if (overReader != overBuffer) {
        std::abort();
    }
    PeLayout layout;
    decodePeLayout(image, layout);
    if (layout.signature) {
        const std::uint64_t headersEnd =
            layout.sectionTableOffset + std::uint64_t{layout.NumberOfSections} * 40;
        const std::uint64_t ntEnd = layout.ntOffset + sizeof(IMAGE_NT_HEADERS64);
        if (furthest > (headersEnd > ntEnd ? headersEnd : ntEnd)) {
            std::abort();
        }
    }
    if (overBuffer == CertificateTable::Present) {
        IMAGE_DATA_DIRECTORY entry{};
        if (!dataDirectory(layout, IMAGE_DIRECTORY_ENTRY_SECURITY, entry) || entry.Size < 8 ||
            !fitsIn(image, entry.VirtualAddress, entry.Size)) {
            std::abort();
        }
    }
    return 0;
}
