#include "section_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pe_builder.h"
#include "tool_reference.h"

namespace {

constexpr std::uint32_t kCode = 0x00000020;
constexpr std::uint32_t kRX = kCode | pe::kSectionExecute | pe::kSectionRead;
constexpr std::uint32_t kRW = 0x00000040 | pe::kSectionRead | pe::kSectionWrite;
constexpr std::uint32_t kRWX = kRX | pe::kSectionWrite;
constexpr std::uint32_t kWX = kCode | pe::kSectionExecute | pe::kSectionWrite;

std::vector<TestSection> sectionsWith(std::size_t count, std::uint32_t characteristics) {
    TestSection s;
    s.Characteristics = characteristics;
    return std::vector<TestSection>(count, s);
}

// Sets NumberOfSections without touching the table.
void declareSections(Bytes& image, std::uint16_t count) {
    putLe16(image, ntAt(image) + 6, count);
}

}  // namespace

TEST(IsExecutableWritable, Flags) {
    struct Case {
        std::uint32_t characteristics;
        bool expected;
    };
    const Case cases[] = {
        {kRWX, true},        {kWX, true},         {0xA0000000, true},  {0xFFFFFFFF, true},
        {kRX, false},        {kRW, false},        {0x20000000, false}, {0x80000000, false},
        {0x00000000, false}, {0x5FFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characteristics);
        EXPECT_EQ(isExecutableWritable(c.characteristics), c.expected);
    }
}

TEST(CheckSections, Facts) {
    struct Case {
        const char* name;
        TestImage layout;
        void (*edit)(Bytes&);
        std::uint32_t writableExecutable;
        std::uint16_t sections;
        bool dll;
        bool debug;
    };
    auto with = [](void (*change)(TestImage&)) {
        TestImage layout;
        change(layout);
        return layout;
    };
    const Case cases[] = {
        {"one code section", TestImage{}, [](Bytes&) {}, 0, 1, false, false},
        {"no sections", with([](TestImage& s) { s.sections.clear(); }), [](Bytes&) {}, 0, 0, false,
         false},
        {"one RWX among five", with([](TestImage& s) {
             s.sections = sectionsWith(5, kRW);
             s.sections[2].Characteristics = kRWX;
         }),
         [](Bytes&) {}, 1, 5, false, false},
        {"three W+X among five, one without read", with([](TestImage& s) {
             s.sections = sectionsWith(5, kRX);
             s.sections[0].Characteristics = kRWX;
             s.sections[3].Characteristics = kWX;
             s.sections[4].Characteristics = kRWX;
         }),
         [](Bytes&) {}, 3, 5, false, false},
        {"last of 40 sections W+X", with([](TestImage& s) {
             s.sections = sectionsWith(40, kRX);
             s.sections.back().Characteristics = kWX;
         }),
         [](Bytes&) {}, 1, 40, false, false},
        {"DLL flag", with([](TestImage& s) { s.Characteristics = 0x2022; }), [](Bytes&) {}, 0, 1,
         true, false},
        {"DLL flag alone", with([](TestImage& s) { s.Characteristics = 0x2000; }), [](Bytes&) {}, 0,
         1, true, false},
        {"debug address, size 0", with([](TestImage& s) { s.debugDirectoryRva = 0x1000; }),
         [](Bytes&) {}, 0, 1, false, true},
        {"debug size, address 0", with([](TestImage& s) { s.debugDirectorySize = 28; }),
         [](Bytes&) {}, 0, 1, false, false},
        // PE32 keeps the debug entry at optional-header offset 144; 160 holds entry 8.
        {"PE32 with a debug entry", with([](TestImage& s) {
             s.pe32 = true;
             s.debugDirectoryRva = 0x1000;
         }),
         [](Bytes&) {}, 0, 1, false, true},
        {"PE32 with entry 8 only", with([](TestImage& s) { s.pe32 = true; }),
         [](Bytes& b) { putLe32(b, optionalHeaderAt(b) + 160, 0x2000); }, 0, 1, false, false},
        {"PE32+ reads offset 160", TestImage{},
         [](Bytes& b) { putLe32(b, optionalHeaderAt(b) + 144, 0x2000); }, 0, 1, false, false},
        // An optional header declared shorter than it is: the table starts where the size
        // says, inside the optional header.
        {"optional header of 16 bytes", TestImage{},
         [](Bytes& b) {
             putLe16(b, ntAt(b) + 20, 16);
             putLe32(b, optionalHeaderAt(b) + 16 + 36, kWX);
         },
         1, 1, false, false},
        {"optional header of 0 bytes", TestImage{},
         [](Bytes& b) {
             putLe16(b, ntAt(b) + 20, 0);
             putLe32(b, optionalHeaderAt(b) + 36, kWX);
         },
         1, 1, false, false},
        // Tables that run past the end of the file: only whole headers inside it count.
        {"65535 declared, three whole headers",
         with([](TestImage& s) { s.sections = sectionsWith(3, kRWX); }),
         [](Bytes& b) {
             declareSections(b, 65535);
             b.resize(sectionTableAt(b) + 3 * 40);
         },
         3, 65535, false, false},
        {"65535 declared, third header one byte short",
         with([](TestImage& s) { s.sections = sectionsWith(3, kRWX); }),
         [](Bytes& b) {
             declareSections(b, 65535);
             b.resize(sectionTableAt(b) + 3 * 40 - 1);
         },
         2, 65535, false, false},
        {"table starting past the end", TestImage{},
         [](Bytes& b) {
             putLe16(b, ntAt(b) + 20, 0xFFFF);
             declareSections(b, 65535);
             b.resize(ntAt(b) + 264);
         },
         0, 65535, false, false},
        {"headers only, table cut", with([](TestImage& s) { s.sections = sectionsWith(2, kWX); }),
         [](Bytes& b) { b.resize(ntAt(b) + 264); }, 0, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = buildImage(c.layout);
        c.edit(image);
        PeLayout layout;
        decodePeLayout(image, layout);
        ASSERT_TRUE(getPEHeaders(layout));
        const SectionFacts facts = checkSections(layout);
        EXPECT_EQ(facts.writableExecutable, c.writableExecutable);
        EXPECT_EQ(facts.NumberOfSections, c.sections);
        EXPECT_EQ(facts.dll, c.dll);
        EXPECT_EQ(facts.debugDirectory, c.debug);
    }
}

TEST(IndicatorScore, Thresholds) {
    struct Case {
        std::uint32_t writableExecutable;
        std::uint16_t sections;
        int score;
    };
    const Case cases[] = {
        {0, 1, 0}, {0, 30, 0}, {0, 31, 1}, {0, 0, 1},  {0, 65535, 1},
        {1, 5, 2}, {3, 5, 2},  {1, 30, 2}, {1, 31, 3}, {1, 40, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.writableExecutable << " of " << c.sections);
        SectionFacts facts;
        facts.writableExecutable = c.writableExecutable;
        facts.NumberOfSections = c.sections;
        EXPECT_EQ(indicatorScore(facts), c.score);
    }
}

// travesk3's checks through the layout reader over positioned reads, as the program makes
// them. The builder puts the NT headers at 0x81: the PE32+ optional header at 0x99 (0x81 + 4 +
// 20) and, with its 240 bytes, the section table at 0x189; PE32's 224 bytes put it at 0x179.
// Each row gives the facts worked out by hand and the end of the furthest read, which must
// never reach past the section table (the raw data starts at 0x400).
TEST(SectionCheckThroughReader, BuilderImages) {
    struct Case {
        const char* name;
        TestImage layout;
        void (*edit)(Bytes&);
        bool accepted;
        std::uint32_t writableExecutable;
        std::uint16_t sections;
        bool dll;
        bool debug;
        std::uint64_t readEnd;  // end of the furthest byte read, for accepted images
    };
    auto with = [](void (*change)(TestImage&)) {
        TestImage layout;
        change(layout);
        return layout;
    };
    const auto rwxOne = with([](TestImage& s) { s.sections[0].Characteristics = kRWX; });
    const Case cases[] = {
        {"PE32+, one RWX section", rwxOne, [](Bytes&) {}, true, 1, 1, false, false, 0x189 + 40},
        {"PE32, a debug entry, DLL", with([](TestImage& s) {
             s.pe32 = true;
             s.debugDirectoryRva = 0x3000;
             s.Characteristics = 0x2102;
             s.sections = sectionsWith(2, kWX);
         }),
         [](Bytes&) {}, true, 2, 2, true, true, 0x179 + 80},
        // 1 MiB of section data that the check never reads.
        {"large raw data is not read",
         with([](TestImage& s) { s.sections[0].data.assign(std::size_t{1} << 20, 0xE0); }),
         [](Bytes&) {}, true, 0, 1, false, false, 0x189 + 40},
        // Cut at each header boundary: the 264 bytes of IMAGE_NT_HEADERS64 are needed, for
        // PE32 too, and a table that is not there counts nothing.
        {"63 bytes", TestImage{}, [](Bytes& b) { b.resize(63); }, false, 0, 0, false, false, 0},
        {"cut at e_lfanew", TestImage{}, [](Bytes& b) { b.resize(0x81); }, false, 0, 0, false,
         false, 0},
        {"cut after the signature", TestImage{}, [](Bytes& b) { b.resize(0x81 + 4); }, false, 0, 0,
         false, false, 0},
        {"cut after the file header", TestImage{}, [](Bytes& b) { b.resize(0x81 + 24); }, false, 0,
         0, false, false, 0},
        {"PE32 cut after its optional header", with([](TestImage& s) { s.pe32 = true; }),
         [](Bytes& b) { b.resize(0x179); }, false, 0, 0, false, false, 0},
        {"one byte short of 264", TestImage{}, [](Bytes& b) { b.resize(0x81 + 263); }, false, 0, 0,
         false, false, 0},
        {"exactly 264: the table is missing", rwxOne, [](Bytes& b) { b.resize(0x81 + 264); }, true,
         0, 1, false, false, 0x81 + 264},
        {"last section header one byte short",
         with([](TestImage& s) { s.sections = sectionsWith(3, kWX); }),
         [](Bytes& b) { b.resize(0x189 + 3 * 40 - 1); }, true, 2, 3, false, false, 0x189 + 80},
        // SizeOfOptionalHeader moves the table: 224 in a PE32+ image puts it 16 bytes early,
        // over the last two data directories; 256 puts it 16 bytes late, where the builder
        // left zeros, so the real RWX header is read at the wrong place and counts nothing.
        {"PE32+ optional header declared 224", TestImage{},
         [](Bytes& b) {
             putLe16(b, 0x81 + 20, 224);
             putLe32(b, 0x179 + 36, kWX);
         },
         true, 1, 1, false, false, 0x179 + 40},
        {"optional header declared 256", rwxOne, [](Bytes& b) { putLe16(b, 0x81 + 20, 256); }, true,
         0, 1, false, false, 0x199 + 40},
        {"65535 declared, two whole RWX headers",
         with([](TestImage& s) { s.sections = sectionsWith(2, kRWX); }),
         [](Bytes& b) {
             putLe16(b, 0x81 + 6, 65535);
             b.resize(0x189 + 2 * 40 + 20);
         },
         true, 2, 65535, false, false, 0x189 + 80},
        {"table starting past the end", rwxOne,
         [](Bytes& b) {
             putLe16(b, 0x81 + 20, 0xFFFF);
             putLe16(b, 0x81 + 6, 65535);
         },
         true, 0, 65535, false, false, 0x81 + 264},
        // PE32 keeps the debug entry at optional-header offset 144; PE32+ at 160.
        {"PE32, address only where PE32+ has its debug entry",
         with([](TestImage& s) { s.pe32 = true; }),
         [](Bytes& b) { putLe32(b, 0x99 + 160, 0x2000); }, true, 0, 1, false, false, 0x179 + 40},
        {"PE32+, address only where PE32 has its debug entry", TestImage{},
         [](Bytes& b) { putLe32(b, 0x99 + 144, 0x2000); }, true, 0, 1, false, false, 0x189 + 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = buildImage(c.layout);
        c.edit(image);
        std::uint64_t readEnd = 0;
        const ReadAt read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
            if (offset >= image.size()) {
                return std::size_t{0};
            }
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, image.size() - offset));
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
            readEnd = std::max(readEnd, offset + n);
            return n;
        };
        PeLayout layout;
        decodePeLayout(read, image.size(), layout);
        ASSERT_EQ(getPEHeaders(layout), c.accepted);
        const pe::IMAGE_NT_HEADERS64* nt = nullptr;
        ASSERT_EQ(getPEHeaders(image, nt), c.accepted) << "the whole-buffer form agrees";
        if (!c.accepted) {
            continue;
        }
        const SectionFacts facts = checkSections(layout);
        EXPECT_EQ(facts.writableExecutable, c.writableExecutable);
        EXPECT_EQ(facts.NumberOfSections, c.sections);
        EXPECT_EQ(facts.dll, c.dll);
        EXPECT_EQ(facts.debugDirectory, c.debug);
        EXPECT_EQ(readEnd, c.readEnd);
    }
}
