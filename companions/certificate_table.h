#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "byte_reader.h"

// Declared in pe_layout.h, which card's Windows file cannot include beside <windows.h> (both
// declare the PE records).
struct PeLayout;

// The reader of pe_layout.h (ReadAt), spelled out for the same reason: up to `count` bytes of
// the file at `offset` into `out`, returning how many were read.
using CertificateReadAt =
    std::function<std::size_t(std::uint64_t offset, std::uint8_t* out, std::size_t count)>;

// What the security data directory of a PE file says about an embedded (Authenticode)
// signature.
enum class CertificateTable {
    NotPE,      // no MZ/PE headers that reach a PE32 or PE32+ optional-header magic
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
CertificateTable probeCertificateTable(const PeLayout& layout, const CertificateReadAt& read);

// The same for the file behind `read` (`fileSize` bytes long): reads only the headers and the
// first 8 bytes of the certificate table.
CertificateTable probeCertificateTable(const CertificateReadAt& read, std::uint64_t fileSize);

// The same for a whole file in memory.
CertificateTable probeCertificateTable(ByteView image);
