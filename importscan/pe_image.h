#pragma once

#include <cstdint>

#include "byte_reader.h"
#include "pe_format.h"
#include "pe_layout.h"

// True when `layout` is a PE image as dorsik reads it: the NT headers (see hasNtHeaders) with a
// whole PE32+ record of 264 bytes inside the file, and Magic 0x10B or 0x20B.
bool getNTHeaders(const PeLayout& layout);

// The same test of a whole image buffer. `nt` then addresses the NT headers inside `image` and
// stays valid while `image` lives unchanged. It is a position only: the optional header behind
// it may be the shorter PE32 one.
bool getNTHeaders(ByteView image, const pe::IMAGE_NT_HEADERS64*& nt);

// Offset of the NT headers `nt` (from getNTHeaders on `image`) inside `image`. False when `nt`
// does not point at least 264 bytes before the end of `image`.
bool ntHeadersOffset(ByteView image, const pe::IMAGE_NT_HEADERS64* nt, std::uint32_t& offset);

// Translates `rva` into a file offset through the section table (the first section whose range
// holds the RVA decides) or, when no section holds it, one-to-one below SizeOfHeaders. True when
// the offset lies inside `image`; only its first byte is known to be there. RVA 0 is never
// translated. A section header that does not lie wholly inside `image` ends the table walk with
// false: the section that would decide the RVA may be the missing one. `nt` must be what
// getNTHeaders gave for `image`. Each call decodes the headers again: code that translates many
// RVAs decodes the layout once and calls the PeLayout form.
bool rvaToOffset(const pe::IMAGE_NT_HEADERS64* nt,
                 ByteView image,
                 std::uint32_t rva,
                 std::uint32_t& offset);
