#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_reader.h"
#include "pe_format.h"

// One decoding of a PE image's layout: where the NT headers are, which optional header the
// image has, the declared section count and every section header that lies wholly inside the
// file, and the answers to data-directory and RVA-to-offset questions. Every consumer (dorsik's
// import walk, travesk3, card, the packer check) reads the headers through this one reader.
//
// The reader never trusts a field: each one is read with le16/le32 at a checked offset, and
// what lies past the end of the file is recorded as missing, never guessed.

// One section header as the table holds it.
struct PeSection {
    std::uint8_t Name[8] = {};
    std::uint32_t VirtualSize = 0;
    std::uint32_t VirtualAddress = 0;
    std::uint32_t SizeOfRawData = 0;
    std::uint32_t PointerToRawData = 0;
    std::uint32_t Characteristics = 0;
};

struct PeLayout {
    std::uint64_t fileSize = 0;
    // "MZ", a non-negative e_lfanew and "PE\0\0" there, inside the file.
    bool signature = false;
    std::uint64_t ntOffset = 0;  // e_lfanew
    // The first bytes of the NT headers (signature, file header, optional header), at most
    // sizeof(IMAGE_NT_HEADERS64) = 264 of them: fewer when the file ends sooner.
    Bytes nt;
    // Optional-header Magic when the file holds it, else 0.
    std::uint16_t magic = 0;
    // File-header fields (0 when the file ends before them).
    std::uint16_t NumberOfSections = 0;
    std::uint16_t SizeOfOptionalHeader = 0;
    std::uint16_t Characteristics = 0;
    // The section table starts right after the optional header's declared size.
    std::uint64_t sectionTableOffset = 0;
    // The headers of the table that lie wholly inside the file, in table order: a prefix of
    // the declared table.
    std::vector<PeSection> sections;
    // Optional-header fields the mapping follows (0 when the file ends before them).
    std::uint32_t SectionAlignment = 0;
    std::uint32_t FileAlignment = 0;
    std::uint32_t SizeOfHeaders = 0;
    // SectionAlignment below the page size: the loader maps the file one to one (see mapRva).
    bool flat = false;
    // Index for rvaToOffset in logarithmic time: sorted boundaries of elementary RVA ranges and
    // for each range the section that owns it in memory (or kNoSection).
    std::vector<std::uint32_t> rangeStarts;
    std::vector<std::uint32_t> rangeOwner;
};

constexpr std::uint32_t kNoSection = 0xFFFFFFFFu;

// Decodes the layout of the file behind `read` (`fileSize` bytes long). Reads only the DOS
// header, the NT headers and the section table. False when the file has no "MZ" DOS header, a
// negative e_lfanew, or no "PE\0\0" signature inside the file; `layout` then still holds what
// was read (`signature` false).
bool decodePeLayout(const ReadAt& read, std::uint64_t fileSize, PeLayout& layout);

// The one test of "is this a PE image, and where are its headers": a whole DOS header that
// starts with "MZ", a non-negative e_lfanew (the field is signed), "PE\0\0" there, and the
// first `minimumSize` bytes of the NT headers, counted from e_lfanew, inside the file (the
// 4-byte signature always is). The headers then start at layout.ntOffset. Each caller names
// what it reads: 24 bytes for the signature and file header, 264 for a whole PE32+ record.
bool hasNtHeaders(const PeLayout& layout, std::uint64_t minimumSize);

// Magic 0x10B (PE32) or 0x20B (PE32+): the two optional headers Windows loads. An image with
// any other Magic is no program the loader runs.
bool hasKnownMagic(const PeLayout& layout);

// The one test of PE32 against PE32+. PE32 (Magic 0x10B) images keep their data directories at
// optional-header offset 96 and their import thunks in 4 bytes; every other image is read as
// PE32+: directories at 112 (PE32+ widens five fields before them to 64 bits), thunks of 8.
bool isPe32(const PeLayout& layout);

// Offset of optional-header field `field` for this image's kind, counted from the start of the
// NT headers: offsetof in IMAGE_OPTIONAL_HEADER32 or IMAGE_OPTIONAL_HEADER64.
std::size_t optionalFieldOffset(const PeLayout& layout,
                                std::size_t offsetPe32,
                                std::size_t offsetPe32Plus);

// Reads 16/32-bit fields of the NT headers at `offset` (from e_lfanew). False when the field
// does not lie inside the file.
bool ntField16(const PeLayout& layout, std::size_t offset, std::uint16_t& value);
bool ntField32(const PeLayout& layout, std::size_t offset, std::uint32_t& value);

// Data directory `index` where the image's format puts it, as far as the file holds it: false
// when the entry lies past the end of the file. NumberOfRvaAndSizes and SizeOfOptionalHeader
// are not consulted: a caller that asks whether the image declares the entry asks
// declaredDirectory.
bool dataDirectory(const PeLayout& layout, int index, pe::IMAGE_DATA_DIRECTORY& entry);

// NumberOfRvaAndSizes when the file holds it.
bool numberOfRvaAndSizes(const PeLayout& layout, std::uint32_t& count);

// The one test of "does the image declare data directory `index`", the loader's: the entry is
// one of the first NumberOfRvaAndSizes (the loader ignores the entries past the declared count,
// whatever they hold), lies inside the file, and has a non-zero VirtualAddress. Size is the
// caller's to judge: the loader does not bound the import table by it, while a certificate
// table is a file range that needs one. `entry` is filled only on true.
bool declaredDirectory(const PeLayout& layout, int index, pe::IMAGE_DATA_DIRECTORY& entry);

// True when every declared section header lies wholly inside the file.
bool sectionTableComplete(const PeLayout& layout);

// Where the loader's mapping of the image puts its bytes. Windows builds the image in memory
// from the file by these rules, and every RVA of the import walk is read the way it does:
//  - A section's memory range is VirtualSize (SizeOfRawData when VirtualSize is 0) rounded up to
//    SectionAlignment, from VirtualAddress on. Where ranges overlap, the later section in table
//    order owns the overlap: the loader lays the sections out in table order, each over its own
//    range only. (The format requires ranges "in ascending order and adjacent", so no linker's
//    image has an overlap; for a crafted one the rule gives the reading that Wine, which maps
//    it anyway, gives it.)
//  - The file supplies the first bytes of that range: from PointerToRawData rounded down to a
//    multiple of 0x200 (the loader's sector size, whatever FileAlignment says) up to
//    PointerToRawData + SizeOfRawData, never more than the memory range. A section's raw data
//    never spills into the next section's addresses. The rest of the range is zero-filled
//    ("If this is less than VirtualSize, the remainder of the section is zero-filled").
//  - Images whose SectionAlignment is below the page size (0x1000) are mapped one to one: the
//    loader requires FileAlignment equal to SectionAlignment and every section's raw data at its
//    own RVA, so RVA and file offset coincide.
//  - Addresses in no section below SizeOfHeaders are the headers, mapped one to one.
// Images that Windows would refuse to load (overlapping or unordered sections, raw data past
// the end of the file, a FileAlignment that differs from a small SectionAlignment) are read by
// the same rules: nothing of them runs, and their tables are judged as they lie.
enum class RvaKind {
    Unmapped,  // nothing the file holds: outside every range, or past the end of the file
    File,      // a byte of the file
    Zero,      // the zero-filled tail of a section
};

struct RvaPlace {
    RvaKind kind = RvaKind::Unmapped;
    std::uint32_t offset = 0;  // kind File: the file offset
    // How many bytes from the RVA on are of the same kind and, for File, contiguous in the file
    // (at least 1 unless Unmapped).
    std::uint64_t run = 0;
};

// The section whose memory range (see mapRva) holds `rva`, as the loader lays the image out:
// VirtualSize (SizeOfRawData when 0) rounded up to SectionAlignment from VirtualAddress on, and
// the later section in table order where ranges overlap. nullptr when no section holds it.
// Logarithmic in the number of sections; the pointer is into layout.sections.
const PeSection* sectionHolding(const PeLayout& layout, std::uint32_t rva);

// Where `rva` lies in the loaded image. When the declared table runs past the end of the file
// and no whole header owns the RVA, the answer is Unmapped: the missing header might have been
// the one that decides. Logarithmic in the number of sections.
RvaPlace mapRva(const PeLayout& layout, std::uint32_t rva);

// Translates `rva` into a file offset by the rules of mapRva. True when the loader fills the
// byte at `rva` from the file and the offset lies inside the file; only that first byte is
// known to be there. RVA 0 is never translated.
bool rvaToOffset(const PeLayout& layout, std::uint32_t rva, std::uint32_t& offset);

// The loaded image's bytes from `rva` on, as the loader lays them out (see mapRva): file bytes
// where it fills them from the file, zeros in a section's zero-filled tail. Copies into `out`
// up to `count` bytes, stopping at the first byte that is unmapped (past the 4 GiB of RVAs
// too) or that a file read does not deliver; returns how many it copied. A range that runs out
// of a section's raw data never continues with the file bytes that follow it.
std::size_t copyImageBytes(const PeLayout& layout,
                           const ReadAt& read,
                           std::uint64_t rva,
                           std::uint8_t* out,
                           std::size_t count);

// The `count` bytes at `rva` of the loaded image (copyImageBytes): true only when every one of
// them is mapped and read.
bool readImageBytes(const PeLayout& layout,
                    const ReadAt& read,
                    std::uint64_t rva,
                    std::uint8_t* out,
                    std::size_t count);

// The CLI header of a .NET program: data directory 14 as the image declares it (see
// declaredDirectory), its record read from the loaded image. Returns how many of the record's
// bytes are mapped and read, from the first on (0 when the image declares no CLI header); the
// fields past them are left zero, so a caller takes a field only when the count covers it
// (offsetof the field plus its size).
std::size_t readCliHeader(const PeLayout& layout,
                          const ReadAt& read,
                          pe::IMAGE_COR20_HEADER& header);
