#pragma once

#include <cstdint>

#include "byte_reader.h"
#include "pe_format.h"
#include "pe_layout.h"

// The header test on a layout decoded by decodePeLayout (see hasNtHeaders): "MZ", a
// non-negative e_lfanew with the whole 264-byte IMAGE_NT_HEADERS64 after it inside the file, and
// "PE\0\0" there. Magic is not examined.
bool getPEHeaders(const PeLayout& layout);

// True when a section's Characteristics have both IMAGE_SCN_MEM_EXECUTE and
// IMAGE_SCN_MEM_WRITE set; IMAGE_SCN_MEM_READ does not matter.
bool isExecutableWritable(std::uint32_t characteristics);

// What travesk3 reports about an image whose headers passed getPEHeaders.
struct SectionFacts {
    std::uint32_t writableExecutable = 0;  // section headers with write + execute
    std::uint16_t NumberOfSections = 0;    // as declared in the file header
    bool dll = false;                      // IMAGE_FILE_DLL set
    bool debugDirectory = false;           // the image declares the debug entry
};

// The facts of an image whose layout passed getPEHeaders. Section headers that do not lie
// wholly inside the file are not counted. The debug entry counts when the image declares it
// (declaredDirectory), read where the image's format puts it: in the PE32 optional header for
// Magic 0x10B, in the PE32+ one otherwise.
SectionFacts checkSections(const PeLayout& layout);

// The indicator score, 0 to 3: 2 for any writable-executable section, 1 more for a section
// count of 0 or above 30.
int indicatorScore(const SectionFacts& facts);
