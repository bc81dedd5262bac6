#pragma once

#include <cstdint>

#include "byte_reader.h"
#include "clr_metadata.h"
#include "pe_format.h"
#include "pe_layout.h"

// References the tests, fuzzers and benchmarks compare the readers with, and the whole-image
// forms of common's readers that only they use: the shipped programs read their files through
// ReadAt and decode each layout once (pe_layout.h). Nothing here is linked into a program.

// Reads from `image` as from a file of its size; the bytes it looks at must outlive the reader.
ReadAt bufferReader(ByteView image);

// decodePeLayout over a whole file in memory.
bool decodePeLayout(ByteView image, PeLayout& layout);

// The header test for a whole image in memory, asked by `accepts` of the layout decoded from
// `image`. On true, `nt` points at the NT headers inside `image`: a position only, valid while
// `image` lives unchanged (fields are read with le16/le32); on false it is left as it was.
bool findNtHeaders(ByteView image,
                   bool (*accepts)(const PeLayout& layout),
                   const pe::IMAGE_NT_HEADERS64*& nt);

// The plain table walk with the same answer as rvaToOffset, linear in the number of sections
// and written from the mapping rules of pe_layout.h alone (not from its range index): from the
// last header back, the first whose memory range holds the RVA decides; no owner leaves the
// headers below SizeOfHeaders (when the whole table is in the file), mapped one to one; images
// with a SectionAlignment below the page size map one to one throughout.
bool rvaToOffsetByWalk(const PeLayout& layout, std::uint32_t rva, std::uint32_t& offset);

// readManagedImports over a whole image in memory.
ManagedImports readManagedImports(ByteView image);

// Short word for a status: "NOT_MANAGED", "READ", "TOO_LARGE", "UNREADABLE".
const char* clrReadName(ClrRead status);
