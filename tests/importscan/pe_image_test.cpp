#include "pe_image.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "pe_builder.h"
#include "tool_reference.h"

namespace {

void putSizeOfHeaders(Bytes& image, std::uint32_t value) {
    putLe32(image, ntAt(image) + 84, value);
}

}  // namespace

TEST(RvaToOffset, Translation) {
    struct Case {
        const char* name;
        void (*edit)(Bytes&);
        std::uint32_t rva;
        bool translated;
        std::uint32_t offset;
    };
    const Case cases[] = {
        {"RVA 0", [](Bytes&) {}, 0, false, 0},
        {"first byte of a section", [](Bytes&) {}, 0x2000, true, 0x600},
        {"last raw byte of a section", [](Bytes&) {}, 0x21FF, true, 0x7FF},
        {"inside the headers", [](Bytes&) {}, 0x10, true, 0x10},
        {"last byte below SizeOfHeaders", [](Bytes&) {}, 0x3FF, true, 0x3FF},
        {"at SizeOfHeaders, in no section", [](Bytes&) {}, 0x400, false, 0},
        {"between sections", [](Bytes&) {}, 0x1800, false, 0},
        {"past the last section", [](Bytes&) {}, 0x3200, false, 0},
        {"below SizeOfHeaders but past the file", [](Bytes& b) { putSizeOfHeaders(b, 0x10000); },
         0xA00, false, 0},
        {"below SizeOfHeaders, last byte of the file",
         [](Bytes& b) { putSizeOfHeaders(b, 0x10000); }, 0x9FF, true, 0x9FF},
        {"raw tail of a section is not mapped",
         [](Bytes& b) { putSection(b, 0, 0x800, 0x1000, 0x200, 0x400); }, 0x1300, false, 0},
        {"first byte past the raw data",
         [](Bytes& b) { putSection(b, 0, 0x800, 0x1000, 0x200, 0x400); }, 0x1200, false, 0},
        {"a later section maps the range of an earlier virtual-only one",
         [](Bytes& b) {
             putSection(b, 0, 0x800, 0x1000, 0, 0);
             putSection(b, 1, 0x800, 0x1000, 0x800, 0x600);
         },
         0x1300, true, 0x900},
        {"the later of two overlapping sections owns the overlap",
         [](Bytes& b) { putSection(b, 1, 0x200, 0x1000, 0x200, 0x600); }, 0x1010, true, 0x610},
        {"VirtualSize 0: range from SizeOfRawData",
         [](Bytes& b) { putSection(b, 0, 0, 0x1000, 0x200, 0x400); }, 0x11FF, true, 0x5FF},
        {"raw data larger than VirtualSize",
         [](Bytes& b) { putSection(b, 0, 0x100, 0x1000, 0x200, 0x400); }, 0x1180, true, 0x580},
        {"offset one below the file size",
         [](Bytes& b) { putSection(b, 2, 0x200, 0x3000, 0x400, 0x800); }, 0x31FF, true, 0x9FF},
        {"offset equal to the file size",
         [](Bytes& b) { putSection(b, 2, 0x200, 0x3000, 0x400, 0x800); }, 0x3200, false, 0},
        {"PointerToRawData rounded down to a multiple of 0x200",
         [](Bytes& b) { putSection(b, 2, 0x200, 0x3000, 0x200, 0x801); }, 0x3010, true, 0x810},
        {"PointerToRawData past the file",
         [](Bytes& b) { putSection(b, 0, 0x200, 0x1000, 0x200, 0x10000); }, 0x1000, false, 0},
        {"offset sum wraps at 2^32",
         [](Bytes& b) { putSection(b, 0, 0x200, 0x1000, 0x400, 0xFFFFFE00); }, 0x1210, true, 0x10},
        {"section range wraps at 2^32: holds nothing",
         [](Bytes& b) { putSection(b, 0, 0x2000, 0xFFFFF000, 0x200, 0x400); }, 0xFFFFF000, false,
         0},
        {"no sections: headers only", [](Bytes& b) { putLe16(b, ntAt(b) + 6, 0); }, 0x3FF, true,
         0x3FF},
        {"no sections: section RVA", [](Bytes& b) { putLe16(b, ntAt(b) + 6, 0); }, 0x1000, false,
         0},
        {"SizeOfOptionalHeader moves the table to the second header",
         [](Bytes& b) {
             putLe16(b, ntAt(b) + 20, static_cast<std::uint16_t>(le16(b, ntAt(b) + 20) + 40));
         },
         0x2000, true, 0x600},
        {"SizeOfOptionalHeader moves the first section out of the table",
         [](Bytes& b) {
             putLe16(b, ntAt(b) + 20, static_cast<std::uint16_t>(le16(b, ntAt(b) + 20) + 40));
         },
         0x1000, false, 0},
        {"table past the end, RVA in a section before the end",
         [](Bytes& b) { putLe16(b, ntAt(b) + 6, 0xFFFF); }, 0x3000, true, 0x800},
        {"table past the end, RVA in the headers",
         [](Bytes& b) { putLe16(b, ntAt(b) + 6, 0xFFFF); }, 0x10, false, 0},
    };
    for (bool pe32 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pe32 ? " (PE32)" : " (PE32+)"));
            Bytes image = threeSections(pe32);
            ASSERT_EQ(image.size(), 0xA00u);
            c.edit(image);
            const pe::IMAGE_NT_HEADERS64* nt = nullptr;
            ASSERT_TRUE(getNTHeaders(image, nt));
            std::uint32_t offset = 0xDEADBEEF;
            ASSERT_EQ(rvaToOffset(nt, image, c.rva, offset), c.translated);
            if (c.translated) {
                EXPECT_EQ(offset, c.offset);
            }
        }
    }
}

TEST(RvaToOffset, SectionTableCutByTheFileEnd) {
    // The file ends inside the second section header: the first still decides what it holds,
    // anything else cannot be told.
    Bytes image = threeSections(false);
    putSection(image, 0, 0x200, 0x1000, 0x200, 0x0);
    putSizeOfHeaders(image, 0x10000);
    image.resize(sectionTableAt(image) + 40 + 20);
    const pe::IMAGE_NT_HEADERS64* nt = nullptr;
    ASSERT_TRUE(getNTHeaders(image, nt));
    std::uint32_t offset = 0;
    EXPECT_TRUE(rvaToOffset(nt, image, 0x1004, offset));
    EXPECT_EQ(offset, 0x4u);
    EXPECT_FALSE(rvaToOffset(nt, image, 0x20, offset));
}

TEST(RvaToOffset, RejectsAPointerFromAnotherBuffer) {
    const Bytes image = threeSections(false);
    const Bytes other = image;
    const pe::IMAGE_NT_HEADERS64* nt = nullptr;
    ASSERT_TRUE(getNTHeaders(other, nt));
    std::uint32_t offset = 0;
    EXPECT_FALSE(rvaToOffset(nt, image, 0x1000, offset));
    EXPECT_FALSE(rvaToOffset(nullptr, image, 0x1000, offset));
}
