#include "packer_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace {

constexpr std::uint32_t kCode = 0x60000020;        // code, execute, read
constexpr std::uint32_t kData = 0xC0000040;        // initialized data, read, write
constexpr std::uint32_t kRdata = 0x40000040;       // initialized data, read
constexpr std::uint32_t kPackedCode = 0xE0000080;  // execute, read, write, uninitialized

std::vector<TestImport> ordinaryImports() {
    return {{"KERNEL32.dll",
             {{"CreateFileW"},
              {"ReadFile"},
              {"WriteFile"},
              {"CloseHandle"},
              {"GetLastError"},
              {"ExitProcess"},
              {"GetProcAddress"},
              {"LoadLibraryW"},
              {"HeapAlloc"}}},
            {"USER32.dll", {{"MessageBoxW"}}}};
}

std::vector<TestImport> loaderImports() {
    return {{"KERNEL32.dll",
             {{"LoadLibraryA"}, {"GetProcAddress"}, {"VirtualProtect"}, {"ExitProcess"}}},
            {"USER32.dll", {{"MessageBoxA"}}},
            {"ADVAPI32.dll", {{"RegCloseKey"}}}};
}

// .text at 0x1000-0x3FFF, .rdata at 0x4000, .data at 0x5000, .idata at 0x6000.
TestImage plainImage() {
    TestImage image;
    image.sections = {makeSection(".text", kCode, codeLikeBytes(0x3000)),
                      makeSection(".rdata", kRdata, codeLikeBytes(0x800)),
                      makeSection(".data", kData, codeLikeBytes(0x400))};
    image.imports = ordinaryImports();
    return image;
}

// The shape a common packer leaves: an empty section to unpack into, a compressed one holding
// the unpacking stub and the entry point, and loader-only imports.
TestImage packedImage() {
    TestImage image;
    image.sections = {makeSection("UPX0", kPackedCode, {}, 0x20000),
                      makeSection("UPX1", kPackedCode | 0x40, noiseBytes(0x6000, 7)),
                      makeSection(".rsrc", kData, codeLikeBytes(0x400))};
    image.imports = loaderImports();
    return image;
}

Bytes build(const TestImage& image, std::uint32_t entry) {
    Bytes out = buildImage(image);
    putLe32(out, optionalHeaderAt(out) + 16, entry);
    return out;
}

constexpr std::uint32_t kPlainEntry = 0x1010;
constexpr std::uint32_t kPackedEntry = 0x21000 + 0x5F00;  // inside UPX1

ReadAt readerOver(const Bytes& image, std::uint64_t* bytesRead = nullptr) {
    return [&image, bytesRead](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset >= image.size()) {
            return std::size_t{0};
        }
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, image.size() - offset));
        std::memcpy(out, image.data() + offset, n);
        if (bytesRead != nullptr) {
            *bytesRead += n;
        }
        return n;
    };
}

PackerReport check(const Bytes& image) {
    PackerReport report;
    checkPacking(readerOver(image), image.size(), report);
    return report;
}

struct Case {
    const char* name;
    std::function<Bytes()> image;
    const char* verdict;
    int points;
    // Text each reason must hold, in report order (the whole list of reasons).
    std::vector<const char*> reasons;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"plain PE32+", [] { return build(plainImage(), kPlainEntry); }, "CLEAN", 0, {}});
    out.push_back({"plain PE32",
                   [] {
                       TestImage i = plainImage();
                       i.pe32 = true;
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back(
        {"packed: names, compressed code, loader imports",
         [] { return build(packedImage(), kPackedEntry); },
         "SUSPICIOUS",
         6,
         {"packer section names: \"UPX0\", \"UPX1\"", "executable section \"UPX1\" has entropy 7.9",
          "reduced to loader functions (ExitProcess, GetProcAddress, LoadLibraryA, "
          "VirtualProtect) and 2 other entries from 3 DLLs"}});
    out.push_back({"packed PE32",
                   [] {
                       TestImage i = packedImage();
                       i.pe32 = true;
                       return build(i, kPackedEntry);
                   },
                   "SUSPICIOUS",
                   6,
                   {"\"UPX0\", \"UPX1\"", "\"UPX1\" has entropy", "reduced to loader functions"}});
    out.push_back({"packer name in another case",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].name = ".ASPack";
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"packer section names: \".ASPack\""}});
    out.push_back({"a compiler's debug section is no packer's",
                   [] {
                       TestImage i = plainImage();
                       i.sections.push_back(makeSection(".stab", 0x42000040, codeLikeBytes(0x400)));
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"compressed code",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = noiseBytes(0x3000, 11);
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy 7.9"}});
    out.push_back({"compressed data is one point",
                   [] {
                       TestImage i = plainImage();
                       i.sections[2].data = noiseBytes(0x2000, 13);
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   1,
                   {"section \".data\" has entropy 7.9"}});
    out.push_back({"compressed resources do not count",
                   [] {
                       TestImage i = plainImage();
                       i.sections[2].name = ".rsrc";
                       i.sections[2].data = noiseBytes(0x2000, 17);
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"1023 bytes are too few to judge",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = noiseBytes(1023, 19);
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"1024 bytes are judged",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = noiseBytes(1024, 19);
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy"}});
    out.push_back({"a large section is judged by its samples",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = noiseBytes(0x300000, 23);
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy 8.00"}});
    out.push_back({"entry point in data",
                   [] { return build(plainImage(), 0x5010); },
                   "SUSPICIOUS",
                   2,
                   {"entry point 0x5010 lies in section \".data\", which is not executable"}});
    out.push_back({"entry point on the last byte of code",
                   [] { return build(plainImage(), 0x3FFF); },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"entry point in no section",
                   [] { return build(plainImage(), 0x90000); },
                   "SUSPICIOUS",
                   2,
                   {"entry point 0x90000 lies in no section"}});
    out.push_back({"loader-only imports",
                   [] {
                       TestImage i = plainImage();
                       i.imports = {{"KERNEL32.dll", {{"LoadLibraryA"}, {"GetProcAddress"}}}};
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"reduced to loader functions (GetProcAddress, LoadLibraryA) and 0 other "
                    "entries from 1 DLLs"}});
    out.push_back({"loader imports and two others are still reduced",
                   [] {
                       TestImage i = plainImage();
                       i.imports = {
                           {"KERNEL32.dll",
                            {{"LoadLibraryA"}, {"GetProcAddress"}, {"Sleep"}, {"GetTickCount"}}}};
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"and 2 other entries from 1 DLLs"}});
    out.push_back({"a third other import is an ordinary table",
                   [] {
                       TestImage i = plainImage();
                       i.imports = {{"KERNEL32.dll",
                                     {{"LoadLibraryA"},
                                      {"GetProcAddress"},
                                      {"Sleep"},
                                      {"GetTickCount"},
                                      {"GetCommandLineW"}}}};
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back(
        {"ordinals count as other entries",
         [] {
             TestImage i = plainImage();
             TestThunk byOrdinal;
             byOrdinal.byOrdinal = true;
             byOrdinal.ordinal = 17;
             i.imports = {
                 {"KERNEL32.dll",
                  {{"LoadLibraryA"}, {"GetProcAddress"}, byOrdinal, byOrdinal, byOrdinal}}};
             return build(i, kPlainEntry);
         },
         "CLEAN",
         0,
         {}});
    out.push_back({"a function finder without a library loader",
                   [] {
                       TestImage i = plainImage();
                       i.imports = {{"KERNEL32.dll", {{"GetProcAddress"}, {"ExitProcess"}}}};
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"headers only: the names still show",
                   [] {
                       Bytes b = build(packedImage(), kPackedEntry);
                       b.resize(kFirstRawOffset);
                       return b;
                   },
                   "SUSPICIOUS",
                   2,
                   {"packer section names: \"UPX0\", \"UPX1\""}});
    out.push_back({"headers only of a plain image",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       b.resize(kFirstRawOffset);
                       return b;
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"compressed code cut short is judged on what is there",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = noiseBytes(0x3000, 29);
                       Bytes b = build(i, kPlainEntry);
                       b.resize(kFirstRawOffset + 0x800);
                       return b;
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy"}});
    out.push_back({"section table cut in its second header",
                   [] {
                       Bytes b = build(packedImage(), kPackedEntry);
                       b.resize(sectionTableAt(b) + 40 + 20);
                       return b;
                   },
                   "SUSPICIOUS",
                   4,
                   {"packer section names: \"UPX0\"", "lies in no section"}});
    out.push_back({"cut inside the optional header",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       b.resize(optionalHeaderAt(b) + 10);
                       return b;
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image (the headers are cut short)"}});
    out.push_back({"cut inside the file header",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       b.resize(ntAt(b) + 12);
                       return b;
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image (the headers are cut short)"}});
    out.push_back({"a ROM image's magic",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       putLe16(b, optionalHeaderAt(b), 0x107);
                       return b;
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image (optional header magic 0x107)"}});
    out.push_back({"no section table",
                   [] {
                       TestImage i;
                       i.sections.clear();
                       return build(i, 0);
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image (no section table)"}});
    out.push_back({"no PE signature",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       b[ntAt(b)] = 'X';
                       return b;
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image"}});
    out.push_back({"text, not a program",
                   [] {
                       const std::string text = "MZ but nothing else worth reading";
                       return Bytes(text.begin(), text.end());
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image"}});
    return out;
}

void expectReport(const PackerReport& report, const Case& c) {
    EXPECT_EQ(report.verdict, c.verdict);
    EXPECT_EQ(report.points, c.points);
    ASSERT_EQ(report.reasons.size(), c.reasons.size()) << formatPackerReport(report);
    for (std::size_t i = 0; i < c.reasons.size(); ++i) {
        EXPECT_NE(report.reasons[i].find(c.reasons[i]), std::string::npos)
            << report.reasons[i] << " lacks " << c.reasons[i];
    }
}

}  // namespace

TEST(PackerCheck, Table) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        expectReport(check(c.image()), c);
    }
}

TEST(PackerCheck, WholeReportText) {
    // Hand-written: the result line first, then reasons, points and the read-only line.
    EXPECT_EQ(formatPackerReport(check(build(plainImage(), 0x90000))),
              "Result: SUSPICIOUS\n"
              "Reason: entry point 0x90000 lies in no section\n"
              "Points: 2 (suspicious from 2)\n"
              "FILE_MODIFIED=NO\n");
    EXPECT_EQ(formatPackerReport(check(build(plainImage(), kPlainEntry))),
              "Result: CLEAN\nPoints: 0 (suspicious from 2)\nFILE_MODIFIED=NO\n");
    Bytes b = build(plainImage(), kPlainEntry);
    b.resize(ntAt(b) + 12);
    EXPECT_EQ(formatPackerReport(check(b)),
              "Result: UNKNOWN\nReason: not a PE image (the headers are cut short)\n");
    // A section name with a line break and non-ASCII bytes stays on its line.
    TestImage odd = plainImage();
    odd.sections[0].name = std::string("X\nResult\xC3", 8);
    const std::string text = formatPackerReport(check(build(odd, 0x90000)));
    EXPECT_EQ(text.find("\nResult"), std::string::npos) << text;
}

TEST(PackerCheck, ImportsAreHandedToTheCaller) {
    const PackerReport report = check(build(plainImage(), kPlainEntry));
    EXPECT_TRUE(report.importTable);
    EXPECT_EQ(report.importedNames.count("MessageBoxW"), 1u);
    EXPECT_EQ(report.importedNames.size(), 10u);
}

TEST(SampledEntropy, HandWorkedValues) {
    struct Row {
        const char* name;
        Bytes data;
        bool judged;
        double bits;
    };
    Bytes all(4096);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    Bytes two(2048);
    for (std::size_t i = 0; i < two.size(); ++i) {
        two[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0xCC);
    }
    // 4 MiB where only the sixteen 64 KiB blocks at multiples of 256 KiB hold every byte value
    // evenly and the rest is zero: the samples see exactly 8 bits, the whole would see far less.
    Bytes sampled(4 * 1024 * 1024, 0);
    for (std::size_t block = 0; block < 16; ++block) {
        for (std::size_t i = 0; i < 64 * 1024; ++i) {
            sampled[block * 256 * 1024 + i] = static_cast<std::uint8_t>(i);
        }
    }
    const Row rows[] = {
        {"every value equally often", all, true, 8.0},
        {"two values", two, true, 1.0},
        {"one value", Bytes(1024, 0x41), true, 0.0},
        {"too short", Bytes(1023, 0x41), false, 0.0},
        {"sampled blocks of a large span", sampled, true, 8.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double bits = -1.0;
        ASSERT_EQ(sampledEntropy(readerOver(row.data), row.data.size(), 0, row.data.size(), bits),
                  row.judged);
        if (row.judged) {
            EXPECT_NEAR(bits, row.bits, 1e-9);
        }
    }
    // A span reaching past the end of the file is clipped to it.
    double bits = 0.0;
    EXPECT_TRUE(sampledEntropy(readerOver(all), all.size(), 2048, 1u << 30, bits));
    EXPECT_NEAR(bits, 8.0, 1e-9);
    EXPECT_FALSE(sampledEntropy(readerOver(all), all.size(), 4096, 4096, bits));
}

TEST(PackerCheck, ReadsSamplesNotTheWholeFile) {
    // A 16 MiB code section: the check reads the headers, 16 blocks of 64 KiB and the imports.
    TestImage big = plainImage();
    big.sections[0].data = codeLikeBytes(16 * 1024 * 1024);
    const Bytes image = build(big, kPlainEntry);
    std::uint64_t bytesRead = 0;
    PackerReport report;
    ASSERT_TRUE(checkPacking(readerOver(image, &bytesRead), image.size(), report));
    EXPECT_EQ(report.verdict, "CLEAN");
    EXPECT_LT(bytesRead, 2u * 1024 * 1024);
}

TEST(PackerCheck, HostileCountsStayBounded) {
    // 65,535 declared sections, 200 of them in the file over one range of bytes, each claiming
    // 1 GiB of raw data: only the first 96 are sampled, so the check reads a bounded amount.
    TestImage many;
    many.sections.assign(200, makeSection(".text", kCode, codeLikeBytes(0x2000)));
    Bytes image = build(many, kPlainEntry);
    putLe16(image, ntAt(image) + 6, 0xFFFF);
    for (std::uint32_t i = 0; i < 200; ++i) {
        putLe32(image, sectionTableAt(image) + i * 40 + 16, 0x40000000);
        putLe32(image, sectionTableAt(image) + i * 40 + 20, kFirstRawOffset);
    }
    std::uint64_t bytesRead = 0;
    PackerReport report;
    checkPacking(readerOver(image, &bytesRead), image.size(), report);
    EXPECT_LT(bytesRead, std::uint64_t{96 + 2} * 1024 * 1024);
}

#if defined(KELV_PYTHON3) && defined(KELV_TRAVESK1_SCRIPT)
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Travesk1Script, SameReportAsTheLibrary) {
    // The script road: Travesk1.py beside the native travesk1 must print exactly the report
    // that the library gives for the same file.
    const auto dir = std::filesystem::temp_directory_path() / "kelv_travesk1_script_test";
    std::filesystem::create_directories(dir);
    int index = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes image = c.image();
        const std::string file = (dir / ("case" + std::to_string(index++) + ".exe")).string();
        ASSERT_TRUE(writeImageFile(file, image));
        const std::string out = file + ".txt";
        const std::string command = std::string("\"") + KELV_PYTHON3 + "\" \"" +
                                    KELV_TRAVESK1_SCRIPT + "\" \"" + file + "\" > \"" + out + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(readText(out), formatPackerReport(check(image)));
    }
    std::filesystem::remove_all(dir);
}
#endif
