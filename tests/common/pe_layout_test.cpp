#include "pe_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api_strings.h"
#include "pe_builder.h"
#include "pe_image.h"
#include "pe_reference.h"
#include "section_check.h"
#include "tool_reference.h"

// Expected answers come from the published format: the NT headers start with a 4-byte signature
// and a 20-byte file header, the PE32+ optional header is 240 bytes (data directories at 112),
// the PE32 one 224 (data directories at 96), section headers are 40 bytes.

namespace {

constexpr std::uint32_t kNt = 0x81;  // the builder's e_lfanew

std::uint32_t tableAt(bool pe32) {
    return kNt + 24 + (pe32 ? 224 : 240);
}

// Writes NumberOfRvaAndSizes: optional-header offset 92 in PE32, 108 in PE32+.
void setCount(Bytes& image, bool pe32, std::uint32_t count) {
    putLe32(image, optionalHeaderAt(image) + (pe32 ? 92 : 108), count);
}

PeLayout decoded(const Bytes& image) {
    PeLayout layout;
    decodePeLayout(image, layout);
    return layout;
}

}  // namespace

TEST(PeLayout, TruncatedAtEveryHeaderBoundary) {
    struct Case {
        const char* name;
        std::uint32_t (*size)(bool pe32);
        bool signature;
        bool magicRead;
        std::uint16_t numberOfSections;
        std::size_t sections;
        bool importEntry;    // data directory 1 lies inside the file
        bool headersMapped;  // RVA 0x10 translates one-to-one
    };
    const Case cases[] = {
        {"empty", [](bool) { return 0u; }, false, false, 0, 0, false, false},
        {"63 bytes", [](bool) { return 63u; }, false, false, 0, 0, false, false},
        {"whole DOS header", [](bool) { return 64u; }, false, false, 0, 0, false, false},
        {"ends at e_lfanew", [](bool) { return kNt; }, false, false, 0, 0, false, false},
        {"signature cut", [](bool) { return kNt + 3; }, false, false, 0, 0, false, false},
        {"signature only", [](bool) { return kNt + 4; }, true, false, 0, 0, false, false},
        {"file header cut", [](bool) { return kNt + 23; }, true, false, 0, 0, false, false},
        {"whole file header", [](bool) { return kNt + 24; }, true, false, 3, 0, false, false},
        {"Magic cut", [](bool) { return kNt + 25; }, true, false, 3, 0, false, false},
        {"Magic", [](bool) { return kNt + 26; }, true, true, 3, 0, false, false},
        {"import entry cut", [](bool pe32) { return kNt + 24 + (pe32 ? 96u : 112u) + 15; }, true,
         true, 3, 0, false, false},
        {"import entry whole", [](bool pe32) { return kNt + 24 + (pe32 ? 96u : 112u) + 16; }, true,
         true, 3, 0, true, false},
        {"whole optional header", [](bool pe32) { return tableAt(pe32); }, true, true, 3, 0, true,
         false},
        {"first section header cut", [](bool pe32) { return tableAt(pe32) + 39; }, true, true, 3, 0,
         true, false},
        {"first section header", [](bool pe32) { return tableAt(pe32) + 40; }, true, true, 3, 1,
         true, false},
        {"two section headers and a part", [](bool pe32) { return tableAt(pe32) + 119; }, true,
         true, 3, 2, true, false},
        {"whole section table", [](bool pe32) { return tableAt(pe32) + 120; }, true, true, 3, 3,
         true, true},
        {"whole file", [](bool) { return 0xA00u; }, true, true, 3, 3, true, true},
    };
    for (bool pe32 : {false, true}) {
        const Bytes full = threeSections(pe32);
        ASSERT_EQ(full.size(), 0xA00u);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pe32 ? " (PE32)" : " (PE32+)"));
            const Bytes image(full.begin(), full.begin() + c.size(pe32));
            PeLayout layout;
            EXPECT_EQ(decodePeLayout(image, layout), c.signature);
            EXPECT_EQ(layout.signature, c.signature);
            EXPECT_EQ(layout.fileSize, image.size());
            EXPECT_EQ(layout.magic, c.magicRead ? (pe32 ? 0x10B : 0x20B) : 0);
            EXPECT_EQ(layout.NumberOfSections, c.numberOfSections);
            EXPECT_EQ(layout.sections.size(), c.sections);
            EXPECT_EQ(sectionTableComplete(layout), c.sections == c.numberOfSections);
            pe::IMAGE_DATA_DIRECTORY entry{};
            EXPECT_EQ(dataDirectory(layout, 1, entry), c.importEntry);
            EXPECT_EQ(hasNtHeaders(layout, 264), image.size() >= kNt + 264u);
            std::uint32_t offset = 0;
            EXPECT_EQ(rvaToOffset(layout, 0x10, offset), c.headersMapped);
            for (std::size_t i = 0; i < layout.sections.size(); ++i) {
                EXPECT_EQ(layout.sections[i].VirtualAddress, 0x1000u * (i + 1));
                EXPECT_EQ(layout.sections[i].PointerToRawData, 0x400u + 0x200u * i);
            }
            // Section data lies past the headers, so nothing but the headers translates
            // before the file reaches 0x400 bytes.
            EXPECT_EQ(rvaToOffset(layout, 0x1000, offset), image.size() > 0x400);
        }
    }
}

// Every analyzer asks the one header test with the size it reads: travesk2's validPE the
// signature and file header (24 bytes), travesk3's getPEHeaders a whole PE32+ record (264),
// dorsik's getNTHeaders the same and a Magic of 0x10B or 0x20B. Each row is an edit of a built
// image and whether each of the three accepts it, in both image kinds.
TEST(PeHeaders, Acceptance) {
    struct Case {
        const char* name;
        void (*edit)(Bytes&);
        bool validPE;
        bool getPEHeaders;
        bool getNTHeaders;
    };
    const Case cases[] = {
        {"well-formed", [](Bytes&) {}, true, true, true},
        {"63 bytes", [](Bytes& b) { b.resize(63); }, false, false, false},
        {"64 bytes, e_lfanew 0",
         [](Bytes& b) {
             b.resize(64);
             putLe32(b, 0x3C, 0);
         },
         false, false, false},
        {"ZM instead of MZ", [](Bytes& b) { putBytes(b, 0, "ZM"); }, false, false, false},
        {"ZZ instead of MZ", [](Bytes& b) { b[0] = 'Z'; }, false, false, false},
        {"MX instead of MZ", [](Bytes& b) { b[1] = 'X'; }, false, false, false},
        {"e_lfanew top bit set", [](Bytes& b) { putLe32(b, 0x3C, 0x80000081); }, false, false,
         false},
        {"e_lfanew -1", [](Bytes& b) { putLe32(b, 0x3C, 0xFFFFFFFF); }, false, false, false},
        {"e_lfanew largest positive", [](Bytes& b) { putLe32(b, 0x3C, 0x7FFFFFFF); }, false, false,
         false},
        {"e_lfanew at the end",
         [](Bytes& b) { putLe32(b, 0x3C, static_cast<std::uint32_t>(b.size())); }, false, false,
         false},
        {"e_lfanew past the end",
         [](Bytes& b) { putLe32(b, 0x3C, static_cast<std::uint32_t>(b.size()) + 1); }, false, false,
         false},
        {"23 bytes from e_lfanew", [](Bytes& b) { b.resize(ntAt(b) + 23); }, false, false, false},
        {"exactly 24 bytes from e_lfanew", [](Bytes& b) { b.resize(ntAt(b) + 24); }, true, false,
         false},
        {"263 bytes from e_lfanew", [](Bytes& b) { b.resize(ntAt(b) + 263); }, true, false, false},
        {"exactly 264 bytes from e_lfanew", [](Bytes& b) { b.resize(ntAt(b) + 264); }, true, true,
         true},
        {"NT headers moved to the last 264 bytes",
         [](Bytes& b) {
             const Bytes nt(b.begin() + ntAt(b), b.begin() + ntAt(b) + 264);
             b.resize(0x1000, 0);
             b.insert(b.end(), nt.begin(), nt.end());
             putLe32(b, 0x3C, 0x1000);
         },
         true, true, true},
        // Magic lies 24 bytes into the NT headers: at 0x28, inside the DOS header's zeros.
        {"NT headers overlapping the DOS header",
         [](Bytes& b) {
             putLe32(b, 0x3C, 0x10);
             putBytes(b, 0x10, std::string("PE\0\0", 4));
         },
         true, true, false},
        {"signature PE\\0\\1", [](Bytes& b) { putBytes(b, ntAt(b), std::string("PE\0\1", 4)); },
         false, false, false},
        {"signature pe\\0\\0", [](Bytes& b) { putBytes(b, ntAt(b), std::string("pe\0\0", 4)); },
         false, false, false},
        {"signature pE\\0\\0", [](Bytes& b) { b[ntAt(b)] = 'p'; }, false, false, false},
        {"signature PEX\\0", [](Bytes& b) { b[ntAt(b) + 2] = 'X'; }, false, false, false},
        {"Magic 0x10B", [](Bytes& b) { putLe16(b, ntAt(b) + 24, 0x10B); }, true, true, true},
        {"Magic 0x20B", [](Bytes& b) { putLe16(b, ntAt(b) + 24, 0x20B); }, true, true, true},
        {"Magic 0x107 (ROM)", [](Bytes& b) { putLe16(b, ntAt(b) + 24, 0x107); }, true, true, false},
        {"Magic 0", [](Bytes& b) { putLe16(b, ntAt(b) + 24, 0); }, true, true, false},
        {"Magic 0x020B byte-swapped", [](Bytes& b) { putLe16(b, ntAt(b) + 24, 0x0B02); }, true,
         true, false},
        {"ARM64 machine", [](Bytes& b) { putLe16(b, ntAt(b) + 4, 0xAA64); }, true, true, true},
        {"65535 sections", [](Bytes& b) { putLe16(b, ntAt(b) + 6, 0xFFFF); }, true, true, true},
        {"SizeOfOptionalHeader 0", [](Bytes& b) { putLe16(b, ntAt(b) + 20, 0); }, true, true, true},
    };
    for (bool pe32 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pe32 ? " (PE32)" : " (PE32+)"));
            TestImage plan;
            plan.pe32 = pe32;
            Bytes image = buildImage(plan);
            c.edit(image);
            const PeLayout layout = decoded(image);
            EXPECT_EQ(validPE(layout), c.validPE);
            EXPECT_EQ(validPE(image), c.validPE);
            EXPECT_EQ(getPEHeaders(layout), c.getPEHeaders);
            EXPECT_EQ(getNTHeaders(layout), c.getNTHeaders);
            // The whole-buffer forms point at the headers where e_lfanew says.
            const std::uint8_t* const headers = image.data() + ntAt(image);
            const pe::IMAGE_NT_HEADERS64* nt = nullptr;
            ASSERT_EQ(getPEHeaders(image, nt), c.getPEHeaders);
            if (c.getPEHeaders) {
                EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(nt), headers);
            }
            nt = nullptr;
            ASSERT_EQ(getNTHeaders(image, nt), c.getNTHeaders);
            if (c.getNTHeaders) {
                EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(nt), headers);
            }
        }
    }
}

TEST(PeLayout, FormatsAndFields) {
    for (bool pe32 : {false, true}) {
        SCOPED_TRACE(pe32 ? "PE32" : "PE32+");
        TestImage plan;
        plan.pe32 = pe32;
        plan.Characteristics = 0x2022;
        plan.debugDirectoryRva = 0x1234;
        plan.debugDirectorySize = 0x1C;
        plan.imports = {{"KERNEL32.dll", {{"TerminateProcess"}}}};
        const Bytes image = buildImage(plan);
        const PeLayout layout = decoded(image);
        ASSERT_TRUE(layout.signature);
        EXPECT_EQ(isPe32(layout), pe32);
        EXPECT_EQ(layout.ntOffset, kNt);
        EXPECT_EQ(layout.Characteristics, 0x2022);
        EXPECT_EQ(layout.SizeOfOptionalHeader, pe32 ? 224 : 240);
        EXPECT_EQ(layout.sectionTableOffset, tableAt(pe32));
        ASSERT_EQ(layout.sections.size(), 2u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout.sections[1].Name), 6), ".idata");
        EXPECT_EQ(layout.sections[1].Characteristics, 0xC0000040u);
        EXPECT_EQ(layout.sections[1].VirtualAddress, 0x2000u);

        std::uint32_t count = 0;
        ASSERT_TRUE(numberOfRvaAndSizes(layout, count));
        EXPECT_EQ(count, 16u);
        pe::IMAGE_DATA_DIRECTORY entry{};
        ASSERT_TRUE(dataDirectory(layout, 1, entry));
        EXPECT_EQ(entry.VirtualAddress, 0x2000u);
        EXPECT_EQ(entry.Size, 40u);
        ASSERT_TRUE(dataDirectory(layout, 6, entry));
        EXPECT_EQ(entry.VirtualAddress, 0x1234u);
        EXPECT_EQ(entry.Size, 0x1Cu);
        EXPECT_FALSE(dataDirectory(layout, 16, entry));
        EXPECT_FALSE(dataDirectory(layout, -1, entry));

        // SizeOfHeaders sits at optional-header offset 60 in both formats.
        std::uint32_t sizeOfHeaders = 0;
        ASSERT_TRUE(ntField32(layout, 24 + 60, sizeOfHeaders));
        EXPECT_EQ(sizeOfHeaders, 0x400u);
        std::uint16_t machine = 0;
        ASSERT_TRUE(ntField16(layout, 4, machine));
        EXPECT_EQ(machine, pe32 ? 0x14C : 0x8664);
        // The reader keeps the first 264 bytes of the NT headers, no more.
        EXPECT_TRUE(ntField32(layout, 260, sizeOfHeaders));
        EXPECT_FALSE(ntField32(layout, 261, sizeOfHeaders));
        EXPECT_FALSE(ntField16(layout, 263, machine));
    }
}

TEST(PeLayout, OptionalHeaderSizeMovesTheTable) {
    struct Case {
        const char* name;
        std::uint16_t sizeOfOptionalHeader;
    };
    const Case cases[] = {
        {"0: the table overlaps the optional header", 0},
        {"96: smaller than either standard size", 96},
        {"PE32 size in a PE32+ image", 224},
        {"larger than the standard", 240 + 40},
        {"odd size", 241},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = threeSections(false);
        putLe16(image, kNt + 20, c.sizeOfOptionalHeader);
        // A recognisable section header where the table now starts.
        const std::uint32_t table = kNt + 24 + c.sizeOfOptionalHeader;
        putLe32(image, table + 8, 0x300);
        putLe32(image, table + 12, 0x7000);
        putLe32(image, table + 16, 0x100);
        putLe32(image, table + 20, 0x800);
        putLe32(image, table + 36, 0xE0000020);
        const PeLayout layout = decoded(image);
        ASSERT_TRUE(layout.signature);
        EXPECT_EQ(layout.sectionTableOffset, table);
        ASSERT_EQ(layout.sections.size(), 3u);
        EXPECT_EQ(layout.sections[0].VirtualSize, 0x300u);
        EXPECT_EQ(layout.sections[0].VirtualAddress, 0x7000u);
        EXPECT_EQ(layout.sections[0].Characteristics, 0xE0000020u);
        std::uint32_t offset = 0;
        ASSERT_TRUE(rvaToOffset(layout, 0x7010, offset));
        EXPECT_EQ(offset, 0x810u);
        // The optional header's fields stay where the format puts them, whatever the size says.
        EXPECT_EQ(layout.magic, 0x20B);
    }
}

TEST(PeLayout, SectionTablePastTheEnd) {
    Bytes image = threeSections(false);
    putLe16(image, kNt + 6, 0xFFFF);
    // 0xA00 bytes hold (0xA00 - 0x189) / 40 = 54 whole headers: the three real ones and 51 that
    // the rest of the file makes up.
    PeLayout layout = decoded(image);
    EXPECT_EQ(layout.NumberOfSections, 0xFFFF);
    EXPECT_EQ(layout.sections.size(), 54u);
    EXPECT_FALSE(sectionTableComplete(layout));
    std::uint32_t offset = 0;
    ASSERT_TRUE(rvaToOffset(layout, 0x3004, offset)) << "a whole header decides";
    EXPECT_EQ(offset, 0x804u);
    EXPECT_FALSE(rvaToOffset(layout, 0x10, offset)) << "a missing header might decide";

    // The table starts past the end of the file: no header at all.
    putLe16(image, kNt + 20, 0xFFFF);
    layout = decoded(image);
    EXPECT_TRUE(layout.sections.empty());
    EXPECT_FALSE(rvaToOffset(layout, 0x1000, offset));
    EXPECT_FALSE(rvaToOffset(layout, 0x10, offset));
}

TEST(PeLayout, TranslationRules) {
    // The loader's mapping, worked by hand from the format's rules (see mapRva): rows of a
    // section table as (VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData) for three
    // headers, the alignments, an RVA and the answer. The file is 0xA00 bytes, SizeOfHeaders
    // 0x400; SectionAlignment 0x1000 and FileAlignment 0x200 unless the row says otherwise.
    struct Header {
        std::uint32_t virtualSize, virtualAddress, sizeOfRawData, pointerToRawData;
    };
    struct Case {
        const char* name;
        Header headers[3];
        std::uint32_t rva;
        bool translated;
        std::uint32_t offset;
        std::uint32_t sectionAlignment = 0x1000;
        std::uint32_t fileAlignment = 0x200;
    };
    const Case cases[] = {
        // The memory range: VirtualSize (or SizeOfRawData when 0) rounded up to
        // SectionAlignment; the file supplies at most SizeOfRawData bytes of it.
        {"raw data past VirtualSize, inside the rounded range, comes from the file",
         {{0x180, 0x1000, 0x200, 0x400}, {}, {}},
         0x11F0,
         true,
         0x5F0},
        {"past the raw data the range is zero-filled",
         {{0x180, 0x1000, 0x200, 0x400}, {}, {}},
         0x1300,
         false,
         0},
        {"VirtualSize 0: the raw size gives the range",
         {{0, 0x1000, 0x200, 0x400}, {}, {}},
         0x1100,
         true,
         0x500},
        {"VirtualSize 0: past the raw size, zero-filled",
         {{0, 0x1000, 0x200, 0x400}, {}, {}},
         0x1300,
         false,
         0},
        {"raw data longer than the range stops at the range's end: the next section decides",
         {{0x100, 0x1000, 0x1200, 0x400}, {0x200, 0x2000, 0x200, 0x800}, {}},
         0x2010,
         true,
         0x810},
        {"raw data longer than the range does not fill a virtual-only next section",
         {{0x100, 0x1000, 0x1200, 0x400}, {0x200, 0x2000, 0, 0}, {}},
         0x2010,
         false,
         0},
        {"a larger SectionAlignment widens the range",
         {{0x100, 0x1000, 0x1200, 0x400}, {0x200, 0x2000, 0x200, 0x800}, {}},
         0x1410,
         true,
         0x810,
         0x10000},
        // The pointer is rounded down to a multiple of 0x200, whatever FileAlignment says; the
        // raw data still ends at PointerToRawData + SizeOfRawData.
        {"unaligned pointer rounded down",
         {{0x200, 0x1000, 0x200, 0x5F0}, {}, {}},
         0x1010,
         true,
         0x410},
        {"unaligned pointer: last byte of the raw data",
         {{0x200, 0x1000, 0x200, 0x5F0}, {}, {}},
         0x13EF,
         true,
         0x7EF},
        {"unaligned pointer: past the raw data",
         {{0x200, 0x1000, 0x200, 0x5F0}, {}, {}},
         0x13F0,
         false,
         0},
        {"FileAlignment 0x1000 does not change the rounding",
         {{0x200, 0x1000, 0x200, 0x600}, {}, {}},
         0x1010,
         true,
         0x610,
         0x1000,
         0x1000},
        // Sections are laid out in table order: a later one owns its range.
        {"identical ranges: the last in table order owns them",
         {{0x200, 0x1000, 0x200, 0x400},
          {0x200, 0x1000, 0x200, 0x600},
          {0x200, 0x1000, 0x200, 0x800}},
         0x1008,
         true,
         0x808},
        {"out of order: each keeps its own range",
         {{0x200, 0x3000, 0x200, 0x800},
          {0x200, 0x1000, 0x200, 0x400},
          {0x200, 0x2000, 0x200, 0x600}},
         0x2100,
         true,
         0x700},
        {"a later section inside an earlier one owns its part",
         {{0x2000, 0x1000, 0x600, 0x400}, {0x200, 0x2000, 0x200, 0x800}, {}},
         0x2010,
         true,
         0x810},
        {"the earlier section keeps the rest",
         {{0x2000, 0x1000, 0x600, 0x400}, {0x200, 0x2000, 0x200, 0x800}, {}},
         0x1100,
         true,
         0x500},
        {"a later outer section owns an earlier inner one's range",
         {{0x200, 0x2000, 0x200, 0x800}, {0x2000, 0x1000, 0x600, 0x400}, {}},
         0x2010,
         false,
         0},
        // Outside every section.
        {"empty sections hold nothing; the headers map one-to-one",
         {{0, 0x10, 0, 0}, {0, 0x20, 0, 0x300}, {}},
         0x20,
         true,
         0x20},
        {"past SizeOfHeaders in no section",
         {{0x200, 0x1000, 0x200, 0x400}, {}, {}},
         0x500,
         false,
         0},
        {"a section over the headers owns them",
         {{0x400, 0x0, 0x400, 0x600}, {}, {}},
         0x20,
         true,
         0x620},
        {"range that runs past 2^32 holds nothing",
         {{0x2000, 0xFFFFF000, 0x200, 0x400}, {}, {}},
         0xFFFFF010,
         false,
         0},
        {"range ending exactly at 2^32 holds nothing",
         {{0x200, 0xFFFFF000, 0x200, 0x400}, {}, {}},
         0xFFFFF010,
         false,
         0},
        {"range ending below 2^32",
         {{0x200, 0xFFFFE000, 0x200, 0x400}, {}, {}},
         0xFFFFE010,
         true,
         0x410},
        // The file's end.
        {"raw data past the end of the file: the last byte in it",
         {{0x1000, 0x1000, 0x1000, 0x800}, {}, {}},
         0x11FF,
         true,
         0x9FF},
        {"raw data past the end of the file: the first byte past it",
         {{0x1000, 0x1000, 0x1000, 0x800}, {}, {}},
         0x1200,
         false,
         0},
        // SectionAlignment below the page size: the file is the image, one to one.
        {"small alignment maps one to one, whatever the pointer says",
         {{0x200, 0x400, 0x200, 0x800}, {}, {}},
         0x410,
         true,
         0x410,
         0x200,
         0x200},
        {"small alignment: headers one to one",
         {{0x200, 0x400, 0x200, 0x800}, {}, {}},
         0x20,
         true,
         0x20,
         0x200,
         0x200},
        {"small alignment: last byte of the file",
         {{0x200, 0x400, 0x200, 0x800}, {}, {}},
         0x9FF,
         true,
         0x9FF,
         0x200,
         0x200},
        {"small alignment: past the end of the file",
         {{0x200, 0x400, 0x200, 0x800}, {}, {}},
         0xA00,
         false,
         0,
         0x200,
         0x200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = threeSections(false);
        for (int i = 0; i < 3; ++i) {
            const Header& h = c.headers[i];
            putSection(image, i, h.virtualSize, h.virtualAddress, h.sizeOfRawData,
                       h.pointerToRawData);
        }
        putLe32(image, optionalHeaderAt(image) + 32, c.sectionAlignment);
        putLe32(image, optionalHeaderAt(image) + 36, c.fileAlignment);
        ASSERT_EQ(image.size(), 0xA00u);
        const PeLayout layout = decoded(image);
        std::uint32_t fast = 0xDEADBEEF;
        std::uint32_t walked = 0xDEADBEEF;
        ASSERT_EQ(rvaToOffset(layout, c.rva, fast), c.translated);
        ASSERT_EQ(rvaToOffsetByWalk(layout, c.rva, walked), c.translated);
        if (c.translated) {
            EXPECT_EQ(fast, c.offset);
            EXPECT_EQ(walked, c.offset);
        }
    }
}

TEST(PeLayout, MappedRunsAndZeroTails) {
    // How far a place of the loaded image runs: the walk reads tables across these bounds.
    Bytes image = threeSections(false);
    putSection(image, 0, 0x1000, 0x1000, 0x300, 0x400);  // file 0x400-0x700, then zeros
    putSection(image, 1, 0x200, 0x2000, 0x200, 0x600);
    const PeLayout layout = decoded(image);
    RvaPlace at = mapRva(layout, 0x1100);
    EXPECT_EQ(at.kind, RvaKind::File);
    EXPECT_EQ(at.offset, 0x500u);
    EXPECT_EQ(at.run, 0x200u);
    at = mapRva(layout, 0x1300);
    EXPECT_EQ(at.kind, RvaKind::Zero);
    EXPECT_EQ(at.run, 0xD00u) << "to the end of the section's range";
    at = mapRva(layout, 0x2100);
    EXPECT_EQ(at.kind, RvaKind::File);
    EXPECT_EQ(at.run, 0x100u);
    at = mapRva(layout, 0x2200);
    EXPECT_EQ(at.kind, RvaKind::Zero);
    at = mapRva(layout, 0x3000);
    EXPECT_EQ(at.kind, RvaKind::File) << "the third section is untouched";
    EXPECT_EQ(mapRva(layout, 0x4000).kind, RvaKind::Unmapped);
    at = mapRva(layout, 0x10);
    EXPECT_EQ(at.kind, RvaKind::File);
    EXPECT_EQ(at.run, 0x3F0u) << "the headers end at SizeOfHeaders";
}

// The three sections of MappedRunsAndZeroTails, every file byte from 0x400 on non-zero and
// telling its offset, so a byte read from the wrong place or a zero in place of a file byte
// shows.
Bytes imageOfRuns() {
    Bytes image = threeSections(false);
    putSection(image, 0, 0x1000, 0x1000, 0x300, 0x400);  // file 0x400-0x700, zeros to 0x2000
    putSection(image, 1, 0x200, 0x2000, 0x200, 0x600);   // file 0x600-0x800, zeros to 0x3000
    for (std::size_t i = 0x400; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(0x80 | (i & 0x7F));
    }
    return image;
}

TEST(PeLayout, BytesAtAnRva) {
    struct Piece {
        std::uint32_t fileOffset;  // kZeros: zero-filled bytes
        std::size_t count;
    };
    constexpr std::uint32_t kZeros = 0xFFFFFFFF;
    struct Case {
        const char* name;
        std::uint64_t rva;
        std::size_t count;
        std::size_t fileKnown;        // the reader delivers the file's first bytes up to here
        std::vector<Piece> expected;  // what is copied, in order
    };
    const Case cases[] = {
        {"inside one raw run", 0x1100, 16, 0xA00, {{0x500, 16}}},
        {"raw data ends: zeros, not the file bytes after it",
         0x12F8,
         16,
         0xA00,
         {{0x6F8, 8}, {kZeros, 8}}},
        {"zero tail into the next section's raw data",
         0x1FF8,
         16,
         0xA00,
         {{kZeros, 8}, {0x600, 8}}},
        {"stops at the first unmapped byte", 0x3FF8, 16, 0xA00, {{kZeros, 8}}},
        {"nothing mapped", 0x4000, 16, 0xA00, {}},
        {"the headers, one to one", 0x10, 8, 0xA00, {{0x10, 8}}},
        {"past the RVA space", 0xFFFFFFFFull + 1, 4, 0xA00, {}},
        {"a file read that comes short", 0x1100, 16, 0x508, {{0x500, 8}}},
        {"no bytes asked", 0x1100, 0, 0xA00, {}},
    };
    const Bytes image = imageOfRuns();
    const PeLayout layout = decoded(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadAt read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
            if (offset >= c.fileKnown) {
                return std::size_t{0};
            }
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, c.fileKnown - offset));
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
            return n;
        };
        Bytes want;
        for (const Piece& p : c.expected) {
            for (std::size_t i = 0; i < p.count; ++i) {
                want.push_back(p.fileOffset == kZeros ? 0 : image[p.fileOffset + i]);
            }
        }
        Bytes got(c.count + 8, 0x55);
        EXPECT_EQ(copyImageBytes(layout, read, c.rva, got.data(), c.count), want.size());
        got.resize(want.size());
        EXPECT_EQ(got, want);
        Bytes whole(c.count, 0);
        EXPECT_EQ(readImageBytes(layout, read, c.rva, whole.data(), c.count),
                  want.size() == c.count);
    }
}

TEST(PeLayout, CliHeaderAsTheLoaderMapsIt) {
    // cb, the runtime version, MetaData (RVA, size), Flags, EntryPointToken, then Resources at
    // offset 24: the published record of 72 bytes.
    const auto header = [](Bytes& image, std::uint32_t at) {
        putLe32(image, at, 72);
        putLe16(image, at + 4, 2);
        putLe16(image, at + 6, 5);
        putLe32(image, at + 8, 0x1234);
        putLe32(image, at + 12, 0x56);
        putLe32(image, at + 16, 1);
        putLe32(image, at + 20, 0x06000001);
        putLe32(image, at + 24, 0x2010);
        putLe32(image, at + 28, 0x40);
    };
    struct Case {
        const char* name;
        std::uint32_t rva;        // data directory 14; 0: none
        std::uint32_t fileAt;     // where the record's bytes lie in the file
        std::size_t got;          // bytes of the record mapped and read
        bool metadata;            // MetaData as written
        std::uint32_t resources;  // Resources.VirtualAddress as read
    };
    const Case cases[] = {
        {"no CLI header", 0, 0x500, 0, false, 0},
        {"whole in the raw data", 0x1100, 0x500, 72, true, 0x2010},
        // The file goes on past the raw data with bytes of another section: the loader maps
        // zeros there, and so the header's Resources are zero.
        {"raw data ends after 24 bytes", 0x12E8, 0x6E8, 72, true, 0},
        {"the mapped range ends after 16 bytes", 0x3FF0, 0, 16, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = imageOfRuns();
        if (c.fileAt != 0) {
            header(image, c.fileAt);
        }
        putLe32(image, dataDirectoryAt(image, 14), c.rva);
        putLe32(image, dataDirectoryAt(image, 14) + 4, 72);
        const PeLayout layout = decoded(image);
        pe::IMAGE_COR20_HEADER cli{};
        EXPECT_EQ(readCliHeader(layout, bufferReader(image), cli), c.got);
        EXPECT_EQ(cli.MetaData.VirtualAddress, c.metadata ? 0x1234u : 0u);
        EXPECT_EQ(cli.MetaData.Size, c.metadata ? 0x56u : 0u);
        EXPECT_EQ(cli.Resources.VirtualAddress, c.resources);
    }
}

TEST(PeLayout, SectionHoldingAnRva) {
    // The section an address lies in, as the loader lays the image out: VirtualSize (or
    // SizeOfRawData when it is 0) rounded up to SectionAlignment 0x1000, the later section in
    // table order over an overlap. Each case edits threeSections (0x200 raw bytes at 0x1000,
    // 0x2000 and 0x3000) and names the expected section by its index (-1: none).
    struct Case {
        const char* name;
        void (*edit)(Bytes&);
        std::uint32_t rva;
        int section;
    };
    const Case cases[] = {
        {"first byte of a section", [](Bytes&) {}, 0x1000, 0},
        {"past the raw data, inside the aligned range: zero-filled, still the section",
         [](Bytes&) {}, 0x1300, 0},
        {"last byte of the aligned range", [](Bytes&) {}, 0x1FFF, 0},
        {"first byte past the last range", [](Bytes&) {}, 0x4000, -1},
        {"below the first section: the headers", [](Bytes&) {}, 0x10, -1},
        {"raw data past VirtualSize reaches into the next section's addresses",
         [](Bytes& b) { putSection(b, 0, 0x100, 0x1000, 0x1200, 0x400); }, 0x2100, 1},
        {"VirtualSize 0: SizeOfRawData, rounded up",
         [](Bytes& b) { putSection(b, 2, 0, 0x3000, 0x1200, 0x800); }, 0x4100, 2},
        {"VirtualSize 0 and SizeOfRawData 0: no range",
         [](Bytes& b) { putSection(b, 1, 0, 0x2000, 0, 0x600); }, 0x2000, -1},
        {"overlap: the later section owns it",
         [](Bytes& b) { putSection(b, 0, 0x3000, 0x1000, 0x200, 0x400); }, 0x2800, 1},
        {"overlap: an earlier section keeps what the later one leaves",
         [](Bytes& b) { putSection(b, 2, 0x200, 0x1800, 0x200, 0x800); }, 0x1400, 0},
        {"a range whose end wraps past 2^32 holds nothing",
         [](Bytes& b) { putSection(b, 2, 0x2000, 0xFFFFF000, 0x200, 0x800); }, 0xFFFFF800, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = threeSections(false);
        c.edit(image);
        const PeLayout layout = decoded(image);
        const PeSection* holder = sectionHolding(layout, c.rva);
        if (c.section < 0) {
            EXPECT_EQ(holder, nullptr);
        } else {
            EXPECT_EQ(holder, &layout.sections[static_cast<std::size_t>(c.section)]);
        }
    }
    EXPECT_EQ(sectionHolding(PeLayout{}, 0x1000), nullptr) << "no image";
}

TEST(PeLayout, DeclaredDirectories) {
    // An image declares entry N when NumberOfRvaAndSizes counts past N and the entry has a
    // non-zero address; the loader ignores entries past the count whatever they hold. Size is
    // not part of the question. The count sits at optional-header offset 92 (PE32) or 108 (PE32+).
    struct Case {
        const char* name;
        void (*edit)(Bytes&, bool pe32);
        int index;
        bool declared;
    };
    const Case cases[] = {
        {"the built image's import entry", [](Bytes&, bool) {}, 1, true},
        {"NumberOfRvaAndSizes 0", [](Bytes& b, bool pe32) { setCount(b, pe32, 0); }, 1, false},
        {"count 1 leaves entry 1 out", [](Bytes& b, bool pe32) { setCount(b, pe32, 1); }, 1, false},
        {"count 2 takes entry 1 in", [](Bytes& b, bool pe32) { setCount(b, pe32, 2); }, 1, true},
        {"a count past 16 still declares entry 1",
         [](Bytes& b, bool pe32) { setCount(b, pe32, 0xFFFFFFFF); }, 1, true},
        {"address 0", [](Bytes& b, bool) { putLe32(b, dataDirectoryAt(b, 1), 0); }, 1, false},
        {"size 0 with an address", [](Bytes& b, bool) { putLe32(b, dataDirectoryAt(b, 1) + 4, 0); },
         1, true},
        {"an entry the builder leaves empty", [](Bytes&, bool) {}, 5, false},
        {"index 16 is past every optional header", [](Bytes&, bool) {}, 16, false},
        {"index -1", [](Bytes&, bool) {}, -1, false},
    };
    for (bool pe32 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pe32 ? "PE32: " : "PE32+: ") + c.name);
            TestImage plan;
            plan.pe32 = pe32;
            plan.imports = {{"KERNEL32.dll", {{"TerminateProcess"}}}};
            Bytes image = buildImage(plan);
            c.edit(image, pe32);
            const PeLayout layout = decoded(image);
            pe::IMAGE_DATA_DIRECTORY entry{0x1111, 0x2222};
            EXPECT_EQ(declaredDirectory(layout, c.index, entry), c.declared);
            if (c.declared) {
                EXPECT_EQ(entry.VirtualAddress, 0x2000u) << "the import section's RVA";
            } else {
                EXPECT_EQ(entry.VirtualAddress, 0x1111u) << "left as it was";
            }
        }
    }
    // The count itself cut off by the end of the file: nothing is declared.
    Bytes image = buildImage(TestImage{});
    image.resize(optionalHeaderAt(image) + 108);
    pe::IMAGE_DATA_DIRECTORY entry{};
    EXPECT_FALSE(declaredDirectory(decoded(image), 1, entry));
}

TEST(PeLayout, OptionalHeaderKinds) {
    // Magic 0x10B is PE32, 0x20B PE32+; Windows loads no other. Every image that is not PE32
    // has its fields read at the PE32+ places.
    struct Case {
        std::uint16_t magic;
        bool known;
        bool pe32;
    };
    const Case cases[] = {
        {0x10B, true, true},   {0x20B, true, false},  {0x107, false, false},  // ROM image
        {0x000, false, false}, {0x20A, false, false}, {0x10C, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magic);
        Bytes image = buildImage(TestImage{});
        putLe16(image, optionalHeaderAt(image), c.magic);
        const PeLayout layout = decoded(image);
        EXPECT_EQ(hasKnownMagic(layout), c.known);
        EXPECT_EQ(isPe32(layout), c.pe32);
    }
    // A file that ends before Magic has none.
    Bytes image = buildImage(TestImage{});
    image.resize(optionalHeaderAt(image) + 1);
    const PeLayout cut = decoded(image);
    EXPECT_FALSE(hasKnownMagic(cut));
    EXPECT_FALSE(isPe32(cut));
}

TEST(PeLayout, FastTranslationEqualsTheTableWalk) {
    // Random tables of up to 64 sections over a small RVA space, so that ranges overlap, nest,
    // repeat, wrap and leave gaps; every RVA around every boundary is asked.
    std::mt19937 engine(20261213);
    auto random = [&engine]() { return static_cast<std::uint32_t>(engine()); };
    for (int round = 0; round < 300; ++round) {
        Bytes image = threeSections(round % 2 == 1);
        const auto count = static_cast<std::uint16_t>(random() % 65);
        putLe16(image, kNt + 6, count);
        const std::uint32_t alignments[] = {0x1000, 0x200, 0x10000, 0, 0x1001};
        const std::uint32_t alignment = alignments[random() % 5];
        putLe32(image, optionalHeaderAt(image) + 32, alignment);
        std::vector<std::uint32_t> probes = {0, 1, 0x3FF, 0x400, 0xFFFFFFFF};
        const std::size_t table = sectionTableAt(image);
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint32_t base = random() % 4 == 0 ? 0xFFFFF000u : 0u;
            const std::uint32_t va = base + random() % 0x3000;
            const std::uint32_t vs = random() % 3 == 0 ? 0 : random() % 0x1200;
            const std::uint32_t raw = random() % 3 == 0 ? 0 : random() % 0x1200;
            const std::uint32_t ptr = random() % 0xC00;
            putLe32(image, table + i * 40u + 8, vs);
            putLe32(image, table + i * 40u + 12, va);
            putLe32(image, table + i * 40u + 16, raw);
            putLe32(image, table + i * 40u + 20, ptr);
            const std::uint32_t rounded =
                alignment > 1 ? (vs + alignment - 1) / alignment * alignment : vs;
            for (std::uint32_t edge :
                 {va, va + vs, va + raw, va + rounded, va + raw + (ptr & 0x1FF)}) {
                probes.insert(probes.end(), {edge - 1, edge, edge + 1});
            }
        }
        // Sometimes the file ends inside the table.
        if (round % 5 == 0 && image.size() > table + 40u * count / 2) {
            image.resize(table + 40u * count / 2 + 7);
        }
        const PeLayout layout = decoded(image);
        for (std::uint32_t rva : probes) {
            std::uint32_t fast = 0;
            std::uint32_t walked = 0;
            const bool fastOk = rvaToOffset(layout, rva, fast);
            ASSERT_EQ(fastOk, rvaToOffsetByWalk(layout, rva, walked))
                << "round " << round << " rva " << rva;
            if (fastOk) {
                ASSERT_EQ(fast, walked) << "round " << round << " rva " << rva;
                ASSERT_LT(fast, image.size());
            }
        }
    }
}

TEST(PeLayout, ReadsOnlyTheHeadersOfALargeFile) {
    // A file of 3 GiB of which the reader may see only the first 0x400 bytes: it decodes the
    // headers from there and translates offsets far into the file.
    Bytes head = threeSections(false);
    putSection(head, 2, 0x1000, 0x3000, 0x1000, 0xB0000000);
    head.resize(0x400);
    const std::uint64_t fileSize = std::uint64_t{3} << 30;
    std::uint64_t furthest = 0;
    const ReadAt read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        furthest = std::max(furthest, offset + count);
        std::size_t n = 0;
        for (; n < count && offset + n < head.size(); ++n) {
            out[n] = head[static_cast<std::size_t>(offset + n)];
        }
        return n;
    };
    PeLayout layout;
    ASSERT_TRUE(decodePeLayout(read, fileSize, layout));
    EXPECT_LE(furthest, tableAt(false) + 3u * 40u);
    EXPECT_EQ(layout.fileSize, fileSize);
    ASSERT_EQ(layout.sections.size(), 3u);
    std::uint32_t offset = 0;
    ASSERT_TRUE(rvaToOffset(layout, 0x3FFF, offset));
    EXPECT_EQ(offset, 0xB0000FFFu);

    // A read that fails inside the section table leaves the table incomplete, not guessed.
    const ReadAt failing = [&](std::uint64_t at, std::uint8_t* out, std::size_t count) {
        return at >= tableAt(false) ? std::size_t{0} : read(at, out, count);
    };
    ASSERT_TRUE(decodePeLayout(failing, fileSize, layout));
    EXPECT_TRUE(layout.sections.empty());
    EXPECT_FALSE(sectionTableComplete(layout));
    EXPECT_FALSE(rvaToOffset(layout, 0x10, offset));
}

TEST(PeLayout, SignatureChecks) {
    struct Case {
        const char* name;
        void (*edit)(Bytes&);
        bool accepted;
        bool translates;  // RVA 0x1000, in the first section
    };
    const Case cases[] = {
        {"well-formed", [](Bytes&) {}, true, true},
        {"ZM", [](Bytes& b) { putBytes(b, 0, "ZM"); }, false, false},
        {"e_lfanew top bit set", [](Bytes& b) { putLe32(b, 0x3C, 0x80000081); }, false, false},
        {"e_lfanew at the end of the file",
         [](Bytes& b) { putLe32(b, 0x3C, static_cast<std::uint32_t>(b.size())); }, false, false},
        {"PE\\0\\0 in the last 4 bytes: no file header, no sections",
         [](Bytes& b) {
             putLe32(b, 0x3C, static_cast<std::uint32_t>(b.size()) - 4);
             putBytes(b, b.size() - 4, std::string("PE\0\0", 4));
         },
         true, false},
        {"PE\\0\\1", [](Bytes& b) { putBytes(b, kNt, std::string("PE\0\1", 4)); }, false, false},
        {"any Magic is decoded", [](Bytes& b) { putLe16(b, kNt + 24, 0x107); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = threeSections(false);
        c.edit(image);
        PeLayout layout;
        EXPECT_EQ(decodePeLayout(image, layout), c.accepted);
        EXPECT_EQ(layout.signature, c.accepted);
        std::uint32_t offset = 0;
        EXPECT_EQ(rvaToOffset(layout, 0x1000, offset), c.translates);
    }
}
