#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_reader.h"
#include "pe_layout.h"

// What the security data directory of a PE file says about an embedded (Authenticode)
// signature.
enum class CertificateTable {
    NotPe,      // no MZ/PE headers that reach a PE32 or PE32+ optional-header magic
    Absent,     // no security directory entry, or an entry with a zero offset or size
    OutOfFile,  // an entry whose table does not lie inside the file, or is too small to hold a
                // certificate header: a damaged signature
    Damaged,    // a table inside the file whose first entry's dwLength is smaller than the
                // entry's own header or runs past the end of the table
    Present,    // a table inside the file that starts with a whole certificate entry
};

// Reads the security directory (data directory 4) of a decoded layout and, for a table inside
// the file, the header of its first certificate entry through `read`. The entry counts only when
// both NumberOfRvaAndSizes and SizeOfOptionalHeader declare it. Unlike the other directories,
// its VirtualAddress is a file offset, not an RVA, so the table is checked against the file's
// size (layout.fileSize), not against the sections.
CertificateTable probeCertificateTable(const PeLayout& layout, const ReadAt& read);

// The same for the file behind `read` (`fileSize` bytes long): reads only the headers and the
// first 8 bytes of the certificate table.
CertificateTable probeCertificateTable(const ReadAt& read, std::uint64_t fileSize);
