#pragma once

#include "byte_reader.h"

// What the security data directory of a PE file says about an embedded (Authenticode)
// signature.
enum class CertificateTable {
    NotPE,      // no MZ/PE headers that reach the optional header's magic
    Absent,     // no security directory entry, or an entry with a zero offset or size
    OutOfFile,  // an entry whose table does not lie inside the file, or is too small to hold a
                // certificate header: a damaged signature
    Present,    // a table of at least one certificate header inside the file
};

// Reads the security directory (data directory 4). Unlike the other directories, its
// VirtualAddress is a file offset, not an RVA. PE32 and PE32+ are both handled.
CertificateTable probeCertificateTable(const Bytes& image);
