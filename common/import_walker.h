#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pe_layout.h"

// The one walk of a PE image's import table, shared by dorsik, the packer check and the
// analyzer's own checks. It reads the image as the loader maps it (mapRva), through the
// layout's positioned reads, never the whole file: a descriptor, thunk or name is read where
// the loader would find it in memory, and a table that runs into a section's zero-filled tail
// ends there as it does in memory.
//
// The rules, the same for every caller:
//  - The import directory is data directory 1; its VirtualAddress must be non-zero and
//    translate to a byte of the file, or the image has no usable import table.
//  - Descriptors follow each other every 20 bytes. The walk ends at a descriptor whose
//    OriginalFirstThunk and FirstThunk are both 0, or at one that is not wholly mapped. Every
//    descriptor the loader processes (it needs Name and FirstThunk) is read. The directory's
//    Size is not trusted.
//  - A descriptor's names are in its lookup table (OriginalFirstThunk), or in its address table
//    (FirstThunk) when there is none, as old linkers wrote it. A table whose first byte does not
//    come from the file is passed over.
//  - A thunk of 0 ends its table; a set top bit (bit 63 in PE32+, bit 31 in PE32) is an import
//    by ordinal; otherwise the low 32 bits are the RVA of a hint/name entry, whose hint must
//    come from the file and whose name follows the two hint bytes.
//  - A name is its bytes up to the terminating zero. A name whose zero is not within
//    kMaxImportNameLength bytes, or that runs into unmapped addresses first, is passed over:
//    no toolchain writes one and no loader finds it.
//  - No count of descriptors or thunks is capped: every offset advances by a fixed step and
//    each thunk and each name is read once, however many descriptors or thunks lead to it, so
//    the cost follows the bytes the tables occupy.

// Names longer than this are passed over like a damaged entry.
constexpr std::size_t kMaxImportNameLength = 4096;

struct ImportVisitor {
    // A descriptor that is not the closing one.
    std::function<void()> descriptor;
    // A thunk that imports by ordinal.
    std::function<void()> ordinal;
    // A name imported by name, as stored (case kept); each name entry is handed over once.
    std::function<void(const std::string& name)> name;
};

// Walks the import table of the image that `layout` describes, reading its bytes through
// `read`. `nameLimit` (at most kMaxImportNameLength): names longer than this are of no interest
// to the caller and are passed over without being read further. True when the image has an
// import directory whose first byte comes from the file, even if no name was found.
bool walkImports(const PeLayout& layout,
                 const ReadAt& read,
                 const ImportVisitor& visitor,
                 std::size_t nameLimit = kMaxImportNameLength);
