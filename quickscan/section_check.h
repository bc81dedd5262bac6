#pragma once

#include <cstdint>

#include "byte_reader.h"
#include "pe_format.h"

// The header test: at least 64 bytes, "MZ", a non-negative e_lfanew with the whole 264-byte
// IMAGE_NT_HEADERS64 after it, and "PE\0\0" there. On true, `nt` points at the NT headers
// inside `image` (valid while `image` is unchanged). Magic is not examined. On false, `nt`
// holds no defined value.
bool getPEHeaders(const Bytes& image, const IMAGE_NT_HEADERS64*& nt);

// True when a section's Characteristics have both IMAGE_SCN_MEM_EXECUTE and
// IMAGE_SCN_MEM_WRITE set; IMAGE_SCN_MEM_READ does not matter.
bool isExecutableWritable(std::uint32_t characteristics);

// What travesk3 reports about an image whose headers passed getPEHeaders.
struct SectionFacts {
    std::uint32_t writableExecutable = 0;  // section headers with write + execute
    std::uint16_t NumberOfSections = 0;    // as declared in the file header
    bool dll = false;                      // IMAGE_FILE_DLL set
    bool debugDirectory = false;           // debug entry's VirtualAddress nonzero
};

// Reads the facts of the image whose NT headers `nt` (from getPEHeaders on the same `image`)
// marks. Section headers that do not lie wholly inside `image` are not counted. The debug
// entry is read where the image's format puts it: optional-header offset 144 for PE32
// (Magic 0x10B), 160 otherwise.
SectionFacts checkSections(const Bytes& image, const IMAGE_NT_HEADERS64* nt);

// The indicator score, 0 to 3: 2 for any writable-executable section, 1 more for a section
// count of 0 or above 30.
int indicatorScore(const SectionFacts& facts);
