#pragma once

#include <cstdint>

#include "byte_reader.h"
#include "pe_format.h"
#include "pe_layout.h"

// True when `layout` (decoded from the whole image buffer) is a PE image as dorsik reads it: at
// least a whole DOS header, "MZ", a non-negative e_lfanew with room for the signature, the file
// header and a whole PE32+ optional header (264 bytes) behind it, the "PE\0\0" signature and
// Magic 0x10B or 0x20B.
bool hasNTHeaders(const PeLayout& layout);

// True when `image` holds a PE image (see hasNTHeaders). `nt` then addresses the NT headers
// inside `image` and stays valid while `image` lives unchanged. It is a position only: the
// optional header behind it may be the shorter PE32 one.
bool getNTHeaders(ByteView image, const IMAGE_NT_HEADERS64*& nt);

// Offset of the NT headers `nt` (from getNTHeaders on `image`) inside `image`. False when `nt`
// does not point at least 264 bytes before the end of `image`.
bool ntHeadersOffset(ByteView image, const IMAGE_NT_HEADERS64* nt, std::uint32_t& offset);

// Translates `rva` into a file offset through the section table (the first section whose range
// holds the RVA decides) or, when no section holds it, one-to-one below SizeOfHeaders. True when
// the offset lies inside `image`; only its first byte is known to be there. RVA 0 is never
// translated. A section header that does not lie wholly inside `image` ends the table walk with
// false: the section that would decide the RVA may be the missing one. `nt` must be what
// getNTHeaders gave for `image`. Each call decodes the headers again: code that translates many
// RVAs decodes the layout once and calls the PeLayout form.
bool rvaToOffset(const IMAGE_NT_HEADERS64* nt,
                 ByteView image,
                 std::uint32_t rva,
                 std::uint32_t& offset);
