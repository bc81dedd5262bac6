#pragma once

#include <cstdint>

#include "byte_reader.h"
#include "pe_layout.h"

// What the security data directory of a PE file says about an embedded (Authenticode)
// signature.
enum class CertificateTable {
    NotPE,      // no MZ/PE headers that reach a PE32 or PE32+ optional-header magic
    Absent,     // no security directory entry, or an entry with a zero offset or size
    OutOfFile,  // an entry whose table does not lie inside the file, or is too small to hold a
                // certificate header: a damaged signature
    Present,    // a table of at least one certificate header inside the file
};

// Reads the security directory (data directory 4) of a decoded layout. The entry counts only
// when both NumberOfRvaAndSizes and SizeOfOptionalHeader declare it. Unlike the other
// directories, its VirtualAddress is a file offset, not an RVA, so the table is checked
// against the file's size (layout.fileSize), not against the sections.
CertificateTable probeCertificateTable(const PeLayout& layout);

// The same for the file behind `read` (`fileSize` bytes long): reads only the headers.
CertificateTable probeCertificateTable(const ReadAt& read, std::uint64_t fileSize);

// The same for a whole file in memory.
CertificateTable probeCertificateTable(const Bytes& image);
