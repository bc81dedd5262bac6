#pragma once

#include <cstdint>

#include "byte_reader.h"
#include "pe_format.h"

// Field offsets inside the NT headers (counted from Signature) and inside a section header.
// Every NT-header field listed here lies at the same place in PE32 and PE32+ images.
constexpr std::uint32_t kNtNumberOfSections = 6;
constexpr std::uint32_t kNtSizeOfOptionalHeader = 20;
constexpr std::uint32_t kNtOptionalHeader = 24;
constexpr std::uint32_t kNtMagic = kNtOptionalHeader;
constexpr std::uint32_t kNtSizeOfHeaders = kNtOptionalHeader + 60;
constexpr std::uint32_t kSectionHeaderSize = 40;

// True when `image` holds a PE image: at least a whole DOS header, "MZ", a non-negative e_lfanew
// with room for the signature, the file header and a whole PE32+ optional header (264 bytes)
// behind it, the "PE\0\0" signature and Magic 0x10B or 0x20B. `nt` then addresses the NT headers
// inside `image` and stays valid while `image` lives unchanged. It is a position only: the
// optional header behind it may be the shorter PE32 one.
bool getNTHeaders(const Bytes& image, const IMAGE_NT_HEADERS64*& nt);

// Offset of the NT headers `nt` (from getNTHeaders on `image`) inside `image`. False when `nt`
// does not point at least 264 bytes before the end of `image`.
bool ntHeadersOffset(const Bytes& image, const IMAGE_NT_HEADERS64* nt, std::uint32_t& offset);

// Translates `rva` into a file offset through the section table (the first section whose range
// holds the RVA decides) or, when no section holds it, one-to-one below SizeOfHeaders. True when
// the offset lies inside `image`; only its first byte is known to be there. RVA 0 is never
// translated. A section header that does not lie wholly inside `image` ends the table walk with
// false: the section that would decide the RVA may be the missing one.
bool rvaToOffset(const IMAGE_NT_HEADERS64* nt,
                 const Bytes& image,
                 std::uint32_t rva,
                 std::uint32_t& offset);
