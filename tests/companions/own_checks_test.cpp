#include "own_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "packer_check.h"
#include "pe_builder.h"

// The deciding tool on real files, in both modes: with Python the Travesk1 finding is what the
// packer check says about the file; without it the finding is UNKNOWN and the analyzer reads
// the file itself. The other four findings are what travesk2, travesk3, card (taken as
// UNSIGNED) and dorsik say about such a file. The verdict must be the same in both modes.
namespace {

constexpr std::uint32_t kCode = 0x60000020;      // code, execute, read
constexpr std::uint32_t kData = 0xC0000040;      // initialized data, read, write
constexpr std::uint32_t kRwxEmpty = 0xE0000080;  // execute, read, write, uninitialized
constexpr std::uint32_t kRwxData = 0xE0000040;   // execute, read, write, initialized
constexpr std::uint32_t kRwEmpty = 0xC0000080;   // read, write, uninitialized

std::vector<TestImport> imports(std::vector<TestThunk> extra) {
    std::vector<TestThunk> kernel = {{"CreateFileW"},  {"ReadFile"},    {"CloseHandle"},
                                     {"GetLastError"}, {"ExitProcess"}, {"HeapAlloc"}};
    kernel.insert(kernel.end(), extra.begin(), extra.end());
    return {{"KERNEL32.dll", kernel}, {"msvcrt.dll", {{"printf"}, {"malloc"}, {"free"}}}};
}

std::vector<TestImport> loaderImports() {
    return {{"KERNEL32.DLL",
             {{"LoadLibraryA"}, {"GetProcAddress"}, {"VirtualProtect"}, {"ExitProcess"}}},
            {"msvcrt.dll", {{"printf"}}}};
}

Bytes withEntry(const TestImage& image, std::uint32_t entry) {
    Bytes out = buildImage(image);
    putLe32(out, optionalHeaderAt(out) + 16, entry);
    return out;
}

// .text 0x1000-0x3FFF, .data 0x4000, .idata after.
Bytes plainProgram(std::vector<TestThunk> extra) {
    TestImage image;
    image.sections = {makeSection(".text", kCode, codeLikeBytes(0x3000)),
                      makeSection(".data", kData, codeLikeBytes(0x400))};
    image.imports = imports(std::move(extra));
    return withEntry(image, 0x1010);
}

// The plain program with `text` in a read-only data section.
Bytes programWithText(const std::string& text) {
    TestImage image;
    image.sections = {
        makeSection(".text", kCode, codeLikeBytes(0x3000)),
        makeSection(".rdata", 0x40000040, std::vector<std::uint8_t>(text.begin(), text.end()))};
    image.imports = imports({{"GetModuleHandleA"}, {"GetProcAddress"}});
    return withEntry(image, 0x1010);
}

// Unpacking target first (0x1000, 0x20000 long), then the payload with the stub at its end.
Bytes packedProgram(const char* target,
                    std::uint32_t targetFlags,
                    const char* payload,
                    std::uint32_t payloadFlags,
                    std::vector<TestImport> imported) {
    TestImage image;
    image.sections = {makeSection(target, targetFlags, {}, 0x20000),
                      makeSection(payload, payloadFlags, noiseBytes(0x6000, 7))};
    image.imports = std::move(imported);
    return withEntry(image, 0x21000 + 0x5F00);
}

// Unpacking in place without any writable+executable section: the payload and the entry point
// in a read+execute section, the target read+write, VirtualProtect imported.
Bytes packedWithoutWritableCode() {
    TestImage image;
    image.sections = {makeSection(".text", kCode, noiseBytes(0x6000, 9)),
                      makeSection(".data", kRwEmpty, {}, 0x20000)};
    image.imports = loaderImports();
    return withEntry(image, 0x1000 + 0x5F00);
}

struct Row {
    const char* name;
    Bytes image;  // empty: the file does not exist
    const char* travesk2;
    const char* travesk3;
    const char* dorsik;
    const char* verdict;  // "" when the analyzer gives none
};

}  // namespace

TEST(AnalyzerOnFiles, SameVerdictWithAndWithoutPython) {
    const Row rows[] = {
        {"plain program", plainProgram({}), "CLEAN", "CLEAN", "NOT_DETECTED", "CLEAN"},
        {"unsigned injector: imports WriteProcessMemory and CreateRemoteThread",
         plainProgram({{"WriteProcessMemory"}, {"CreateRemoteThread"}}), "SUSPICIOUS", "CLEAN",
         "NOT_DETECTED", "SUSPICIOUS"},
        {"one of the seven names, as many ordinary programs hold",
         plainProgram({{"RegSetValueExW"}}), "UNKNOWN", "CLEAN", "NOT_DETECTED", "CLEAN"},
        {"travesk2 gave no answer on a file with two names",
         plainProgram({{"WinExec"}, {"URLDownloadToFileW"}}), "UNKNOWN", "CLEAN", "NOT_DETECTED",
         "SUSPICIOUS"},
        {"packed with a packer's section names",
         packedProgram("UPX0", kRwxEmpty, "UPX1", kRwxData, loaderImports()), "CLEAN", "SUSPICIOUS",
         "NOT_DETECTED", "SUSPICIOUS"},
        {"packed with ordinary section names",
         packedProgram(".text", kRwxEmpty, ".data", kRwxData, loaderImports()), "CLEAN",
         "SUSPICIOUS", "NOT_DETECTED", "SUSPICIOUS"},
        {"packed without a writable+executable section", packedWithoutWritableCode(), "CLEAN",
         "CLEAN", "NOT_DETECTED", "SUSPICIOUS"},
        {"packed, keeping the injector's import table",
         packedProgram("UPX0", kRwxEmpty, "UPX1", kRwxData,
                       imports({{"WriteProcessMemory"}, {"CreateRemoteThread"}})),
         "SUSPICIOUS", "SUSPICIOUS", "NOT_DETECTED", "SUSPICIOUS"},
        {"packed cleaner", packedWithoutWritableCode(), "CLEAN", "CLEAN", "POSSIBLE_CLEANER",
         "SUSPICIOUS"},
        {"file gone: two findings are too few", Bytes{}, "UNKNOWN", "CLEAN", "NOT_DETECTED", ""},
        {"a cleaner whose dorsik answer was lost",
         plainProgram({{"CreateToolhelp32Snapshot"},
                       {"Process32NextW"},
                       {"TerminateProcess"},
                       {"DeleteFileW"},
                       {"OpenSCManagerW"},
                       {"DeleteService"}}),
         "CLEAN", "CLEAN", "UNKNOWN", "SUSPICIOUS"},
        {"a plain program whose dorsik answer was lost", plainProgram({}), "CLEAN", "CLEAN", "",
         "CLEAN"},
        {"names only inside a table packed without separators, as a runtime library keeps them",
         programWithText(std::string("TerminateJobObjectWriteProcessMemoryEnumProcessModules"
                                     "VirtualProtectExWaitForDebugEventRegSetValueExWfallback\0",
                                     110)),
         "SUSPICIOUS", "CLEAN", "NOT_DETECTED", "CLEAN"},
        {"names kept as C strings to look up at run time",
         programWithText(
             std::string("VirtualAllocEx\0WriteProcessMemory\0CreateRemoteThread\0", 53)),
         "SUSPICIOUS", "CLEAN", "NOT_DETECTED", "SUSPICIOUS"},
        {"dorsik lost and the file gone: no verdict", Bytes{}, "CLEAN", "CLEAN", "UNKNOWN", ""},
    };
    const auto dir = std::filesystem::temp_directory_path() / "kelv_own_checks_test";
    std::filesystem::create_directories(dir);
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = (dir / ("row" + std::to_string(index++) + ".exe")).string();
        std::filesystem::remove(path);
        if (!row.image.empty()) {
            ASSERT_TRUE(writeImageFile(path, row.image));
        }
        // With Python: Travesk1.py relays travesk1, which runs the packer check.
        PackerReport packer;
        checkPackingFile(path, packer);
        for (const std::string& travesk1 : {packer.verdict, std::string("UNKNOWN")}) {
            SCOPED_TRACE("Travesk1=" + travesk1);
            const Findings findings{travesk1, row.travesk2, row.travesk3, "UNSIGNED", row.dorsik};
            const Decision d = decideVerdict(findings, lookAtFile(path, findings));
            EXPECT_EQ(d.verdict, row.verdict) << formatDecision(path, d);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(AnalyzerOnFiles, ReadsTheFileOnlyForFindingsWithoutAnswer) {
    // An answer from the tool is taken as it is: a packed file that Travesk1 called CLEAN and a
    // file with two names that travesk2 called CLEAN are not looked at again.
    const auto dir = std::filesystem::temp_directory_path() / "kelv_own_checks_test2";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "packed.exe").string();
    ASSERT_TRUE(writeImageFile(path, packedWithoutWritableCode()));
    const OwnChecks own = lookAtFile(path, Findings{"CLEAN", "CLEAN", "CLEAN", "UNSIGNED", ""});
    EXPECT_EQ(own.packer, "");
    EXPECT_EQ(own.indicatorNames, -1);
    const OwnChecks looked =
        lookAtFile(path, Findings{"", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"});
    EXPECT_EQ(looked.packer, "SUSPICIOUS");
    EXPECT_NE(looked.packerReason.find("entropy"), std::string::npos);
    EXPECT_EQ(looked.indicatorNames, 0);
    std::filesystem::remove_all(dir);
}

TEST(StandingNames, OnlyNamesALookupCanTakeCount) {
    struct Row {
        const char* name;
        std::string bytes;
        int count;
    };
    using namespace std::string_literals;
    const Row rows[] = {
        {"C strings, as a program keeps names to look up",
         "x\0VirtualAllocEx\0WriteProcessMemory\0"s, 2},
        {"an import table's hint and name", "\x12\x05WriteProcessMemory\0\x34\x01WinExec\0"s, 2},
        {"A and W forms and a longer name", "RegSetValueExW\0VirtualAllocExNuma\0"s, 2},
        {"any case", "writeprocessmemory\0CREATEREMOTETHREAD\0"s, 2},
        {"a name table packed without separators",
         "TerminateJobObjectWriteProcessMemoryEnumProcessModulesVirtualProtectExWaitForDebug\0"s,
         0},
        {"more than eight letters after the name", "WinExecutableFiles\0RegSetValueExWfallback\0"s,
         0},
        {"no ending zero before the end", "CreateRemoteThread"s, 0},
        {"punctuation after the name", "WinExec: value\0URLDownloadToFile.\0"s, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes data(row.bytes.begin(), row.bytes.end());
        const ReadAt read = bufferReader(data);
        // Chunks of 1, 7 and 4096 bytes: a name across a chunk border counts once.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            EXPECT_EQ(countStandingNames(read, data.size(), chunk), row.count) << chunk;
        }
    }
}

TEST(StandingNames, OnlyStoredStretchesAreSearched) {
    // Holes (zeros) between stored stretches: a name stored just before a hole ends at the
    // hole's first zero and counts; nothing else changes the count of the bytes read whole.
    using namespace std::string_literals;
    Bytes data(4096, 0);
    const auto put = [&data](std::size_t at, const std::string& text) {
        std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(10, "x\0WinExec\0"s);
    put(1024 - 14, "VirtualAllocEx");  // its zero is the hole's first byte
    put(3000, "\0CreateRemoteThread\0"s);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches = {
        {0, 64}, {512, 1024}, {2999, 3100}};
    const StoredStretch stored = [&stretches](std::uint64_t offset, std::uint64_t& start,
                                              std::uint64_t& end) {
        for (const auto& s : stretches) {
            if (s.second > offset) {
                start = std::max(s.first, offset);
                end = s.second;
                return true;
            }
        }
        return false;
    };
    const ReadAt read = bufferReader(data);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        EXPECT_EQ(countStandingNames(read, data.size(), chunk), 3) << chunk;
        EXPECT_EQ(countStandingNames(read, data.size(), chunk, stored), 3) << chunk;
    }
    // A stored stretch that leaves out where a name starts: that name is not searched for.
    const StoredStretch early = [](std::uint64_t offset, std::uint64_t& start, std::uint64_t& end) {
        start = offset;
        end = 2000;
        return offset < 2000;
    };
    EXPECT_EQ(countStandingNames(read, data.size(), 7, early), 2);
}
