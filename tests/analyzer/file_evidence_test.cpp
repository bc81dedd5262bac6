#include "file_evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "api_strings.h"
#include "cleaner_verdict.h"
#include "evidence_source.h"
#include "packer_check.h"
#include "pe_builder.h"
#include "pe_reference.h"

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

// The plain program with `text` in a read-only data section, importing a function finder
// (GetProcAddress) unless `finder` is false.
Bytes programWithText(const std::string& text, bool finder = true) {
    TestImage image;
    image.sections = {
        makeSection(".text", kCode, codeLikeBytes(0x3000)),
        makeSection(".rdata", 0x40000040, std::vector<std::uint8_t>(text.begin(), text.end()))};
    image.imports = finder ? imports({{"GetModuleHandleA"}, {"GetProcAddress"}})
                           : imports({{"GetModuleHandleA"}});
    return withEntry(image, 0x1010);
}

// A DLL whose export directory covers `text` (in .rdata, at 0x4000): the names it offers.
Bytes dllExporting(const std::string& text) {
    Bytes image = programWithText(text);
    const std::uint32_t fileHeader = ntAt(image) + 4;
    putLe16(image, fileHeader + 18, 0x2022);  // executable image, DLL
    putLe32(image, dataDirectoryAt(image, 0), 0x4000);
    putLe32(image, dataDirectoryAt(image, 0) + 4, static_cast<std::uint32_t>(text.size()));
    return image;
}

// `text` as UTF-16LE, each name ending in a zero unit, as a program keeps wide strings.
std::string wideNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        for (char c : name) {
            out += c;
            out += '\0';
        }
        out += std::string(2, '\0');
    }
    return out;
}

// The nine functions of a cleaner, as C strings.
const std::string kCleanerNames = std::string(
    "CreateToolhelp32Snapshot\0Process32FirstW\0Process32NextW\0TerminateProcess\0DeleteFileW\0"
    "RegDeleteKeyW\0OpenSCManagerW\0OpenServiceW\0ControlService\0",
    129);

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
        {"a debugger: WriteProcessMemory beside RegSetValueExW, which settings need",
         plainProgram({{"WriteProcessMemory"}, {"RegSetValueExW"}}), "SUSPICIOUS", "CLEAN",
         "NOT_DETECTED", "CLEAN"},
        {"an injector that also keeps settings",
         plainProgram({{"WriteProcessMemory"}, {"CreateRemoteThread"}, {"RegSetValueExW"}}),
         "SUSPICIOUS", "CLEAN", "NOT_DETECTED", "SUSPICIOUS"},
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
        {"a cleaner that looks its nine functions up by name", programWithText(kCleanerNames),
         "CLEAN", "CLEAN", "NOT_DETECTED", "SUSPICIOUS"},
        {"the same names kept as UTF-16 text",
         programWithText(
             wideNames({"CreateToolhelp32Snapshot", "Process32NextW", "TerminateProcess",
                        "DeleteFileW", "OpenSCManagerW", "ControlService"})),
         "CLEAN", "CLEAN", "NOT_DETECTED", "SUSPICIOUS"},
        {"the same names in a program that imports no function finder",
         programWithText(kCleanerNames, false), "CLEAN", "CLEAN", "NOT_DETECTED", "CLEAN"},
        {"injection names joined by separators, split at run time",
         programWithText("VirtualAllocEx;WriteProcessMemory;CreateRemoteThread"), "SUSPICIOUS",
         "CLEAN", "NOT_DETECTED", "SUSPICIOUS"},
        {"injection names as UTF-16 text beside the finder: travesk2 sees none",
         programWithText(wideNames({"VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread"})),
         "CLEAN", "CLEAN", "NOT_DETECTED", "SUSPICIOUS"},
        {"a DLL's own export names are not names it uses",
         dllExporting(std::string("VirtualAllocEx\0WriteProcessMemory\0CreateRemoteThread\0", 53)),
         "SUSPICIOUS", "CLEAN", "NOT_DETECTED", "CLEAN"},
        {"a cleaner's core without the service API: not clean",
         plainProgram({{"CreateToolhelp32Snapshot"},
                       {"Process32NextW"},
                       {"TerminateProcess"},
                       {"DeleteFileW"}}),
         "CLEAN", "CLEAN", "POSSIBLE_CLEANUP_CAPABILITY", ""},
        // Both injection names end where their sections' raw data ends, and the file goes on
        // with letters: the zero that ends each name is the loader's zero fill (a Wine run in
        // dorsik_programs.sh shows both bound). Counted however travesk2 read the letters.
        {"injection names ended by the zero fill past the raw data, travesk2 CLEAN",
         zeroTailImportImage(ZeroTailLayout::PastRawData), "CLEAN", "CLEAN", "NOT_DETECTED",
         "SUSPICIOUS"},
        {"injection names ended by the zero fill past the raw data, travesk2 lost",
         zeroTailImportImage(ZeroTailLayout::PastRawData), "UNKNOWN", "CLEAN", "NOT_DETECTED",
         "SUSPICIOUS"},
        {"injection names ended by the zero fill past the raw data, travesk2 SUSPICIOUS",
         zeroTailImportImage(ZeroTailLayout::PastRawData), "SUSPICIOUS", "CLEAN", "NOT_DETECTED",
         "SUSPICIOUS"},
        {"a cleaner built with today's SDK names, dorsik lost",
         plainProgram(
             {{"K32EnumProcesses"}, {"TerminateProcess"}, {"RegDeleteTreeW"}, {"OpenSCManagerW"}}),
         "CLEAN", "CLEAN", "UNKNOWN", "SUSPICIOUS"},
    };
    const auto dir = std::filesystem::temp_directory_path() / "kelv_file_evidence_test";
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
            const Decision d = decideVerdict(findings, readFileEvidence(path, findings));
            EXPECT_EQ(d.verdict, row.verdict) << formatDecision(path, d);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(AnalyzerOnFiles, PackerCheckRunsWhateverTravesk1Said) {
    // A Travesk1 answer comes from a Python found on PATH, outside the scan's own programs: the
    // analyzer's own packer check runs anyway, and a file whose bytes look packed stays so.
    const auto dir = std::filesystem::temp_directory_path() / "kelv_file_evidence_test2";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "packed.exe").string();
    ASSERT_TRUE(writeImageFile(path, packedWithoutWritableCode()));
    const Findings planted{"CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"};
    const FileEvidence own = readFileEvidence(path, planted);
    EXPECT_EQ(own.packer, "SUSPICIOUS");
    EXPECT_NE(own.packerReason.find("entropy"), std::string::npos);
    EXPECT_EQ(own.indicatorNames, std::nullopt);  // travesk2 answered: its count is not taken again
    EXPECT_EQ(decideVerdict(planted, own).verdict, "SUSPICIOUS");
    const FileEvidence looked =
        readFileEvidence(path, Findings{"", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"});
    EXPECT_EQ(looked.indicatorNames, 0);
    std::filesystem::remove_all(dir);
}

TEST(StandingNames, OnlyNamesALookupCanTakeCount) {
    struct Row {
        const char* name;
        std::string bytes;
        int ascii;  // how many of the seven names stand as bytes
        int wide;   // ... and as UTF-16 text
    };
    using namespace std::string_literals;
    const Row rows[] = {
        {"C strings, as a program keeps names to look up",
         "x\0VirtualAllocEx\0WriteProcessMemory\0"s, 2, 0},
        {"an import table's hint and name", "\x12\x05WriteProcessMemory\0\x34\x01WinExec\0"s, 2, 0},
        {"A and W forms and a longer name", "RegSetValueExW\0VirtualAllocExNuma\0"s, 2, 0},
        {"any case", "writeprocessmemory\0CREATEREMOTETHREAD\0"s, 2, 0},
        {"joined by separators, split at run time",
         "VirtualAllocEx;WriteProcessMemory,CreateRemoteThread|WinExec"s, 4, 0},
        {"in quotes and before punctuation", "\"WinExec\": value\0URLDownloadToFile.\0"s, 2, 0},
        {"the end of the data ends a name", "CreateRemoteThread"s, 1, 0},
        {"a name table packed without separators",
         "TerminateJobObjectWriteProcessMemoryEnumProcessModulesVirtualProtectExWaitForDebug\0"s, 0,
         0},
        {"more than eight letters after the name", "WinExecutableFiles\0RegSetValueExWfallback\0"s,
         0, 0},
        {"an identifier character after the name", "WinExec_x\0VirtualAllocEx2023abcde\0"s, 0, 0},
        {"the tail of a longer identifier, or a symbol qualified by its package",
         "procWriteProcessMemory\0syscall.VirtualAllocEx\0_WinExec\0"s, 0, 0},
        {"UTF-16 text", "V\0i\0r\0t\0u\0a\0l\0A\0l\0l\0o\0c\0E\0x\0\0\0W\0i\0n\0E\0x\0e\0c\0"s, 0,
         2},
        {"UTF-16 text after an identifier character", "x\0W\0i\0n\0E\0x\0e\0c\0\0\0"s, 0, 0},
        {"UTF-16 text running on into letters",
         "W\0i\0n\0E\0x\0e\0c\0u\0t\0a\0b\0l\0e\0F\0i\0l\0e\0s\0\0\0"s, 0, 0},
    };
    const std::vector<NamePattern> seven(lookedForNames().begin(),
                                         lookedForNames().begin() + kIndicatorNames.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes data(row.bytes.begin(), row.bytes.end());
        const ReadAt read = bufferReader(data);
        // All of it stored, or stored in stretches of 5 bytes that touch: a name running from
        // one stretch into the next is still one name.
        const StoredRanges whole = [&data](std::uint64_t offset, std::uint64_t& start,
                                           std::uint64_t& end) {
            start = offset;
            end = data.size();
            return offset < data.size();
        };
        const StoredRanges pieces = [&data](std::uint64_t offset, std::uint64_t& start,
                                            std::uint64_t& end) {
            start = offset;
            end = std::min<std::uint64_t>(data.size(), offset / 5 * 5 + 5);
            return offset < data.size();
        };
        // Chunks of 1, 7 and 4096 bytes: a name across a chunk border counts once.
        for (const StoredRanges* stored : {&whole, &pieces}) {
            for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
                StandingNames found;
                ASSERT_TRUE(findStandingNames(read, data.size(), *stored, seven, chunk, found));
                EXPECT_EQ(std::count(found.ascii.begin(), found.ascii.end(), true), row.ascii)
                    << chunk;
                EXPECT_EQ(std::count(found.wide.begin(), found.wide.end(), true), row.wide)
                    << chunk;
            }
        }
    }
}

// A hole reads as zeros: a name stored just before one stands, and nothing in it is read.
TEST(StandingNames, HolesReadAsZeros) {
    using namespace std::string_literals;
    const std::string text = "x WinExecyyWriteProcessMemory"s;
    const Bytes data(text.begin(), text.end());
    std::vector<std::uint64_t> asked;
    const ReadAt read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        asked.push_back(offset);
        return bufferReader(data)(offset, out, count);
    };
    // Stored: "x WinExec" (0-9) and "WriteProcessMemory" (11-29); "yy" is a hole.
    const StoredRanges stored = [](std::uint64_t offset, std::uint64_t& start, std::uint64_t& end) {
        if (offset < 9) {
            start = 0;
            end = 9;
            return true;
        }
        if (offset < 29) {
            start = std::max<std::uint64_t>(offset, 11);
            end = 29;
            return true;
        }
        return false;
    };
    StandingNames found;
    ASSERT_TRUE(findStandingNames(read, data.size(), stored, lookedForNames(), 4096, found));
    EXPECT_TRUE(found.ascii[4]);  // WinExec, ended by the hole
    EXPECT_TRUE(found.ascii[1]);  // WriteProcessMemory, ended by the end of the data
    for (std::uint64_t offset : asked) {
        EXPECT_TRUE(offset == 0 || offset == 11) << offset;
    }
}

// .NET programs compiled from samples/managed: their platform calls are imports and the
// framework members a cleaner uses count as its functions. The findings are what the tools
// say about each file (travesk3 CLEAN: the compiler makes no writable code).
TEST(AnalyzerOnFiles, ManagedPrograms) {
#ifdef KELV_MANAGED_SAMPLES
    struct Row {
        const char* sample;
        const char* verdict;
    };
    const Row rows[] = {
        {"plain", "CLEAN"},
        // Process.GetProcesses, Process.Kill and TerminateProcess by platform call, File.Delete,
        // RegistryKey.DeleteSubKeyTree, OpenSCManagerW by platform call.
        {"cleaner", "SUSPICIOUS"},
        // VirtualAllocEx, WriteProcessMemory and CreateRemoteThread by platform call.
        {"injector", "SUSPICIOUS"},
        // One capability group each: none is a cleaner on its own.
        {"enumerate", "CLEAN"},
        {"terminate", "CLEAN"},
        {"file_cleanup", "CLEAN"},
        {"registry_cleanup", "CLEAN"},
        {"service_control", "CLEAN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sample);
        const std::string path = std::string(KELV_MANAGED_SAMPLES) + "/" + row.sample + ".exe";
        ASSERT_TRUE(std::filesystem::exists(path)) << "scripts/setup.sh installs mono-mcs";
        PackerReport packer;
        ASSERT_TRUE(checkPackingFile(path, packer));
        int names = 0;
        ASSERT_EQ(countIndicatorsInFile(path, names), FileIndicators::Counted);
        const std::string travesk2 = names >= 2 ? "SUSPICIOUS" : names == 1 ? "UNKNOWN" : "CLEAN";
        const std::string dorsik = decideDorsik({"dorsik", path}).result;
        for (const std::string& travesk1 : {packer.verdict, std::string("UNKNOWN")}) {
            const Findings findings{travesk1, travesk2, "CLEAN", "UNSIGNED", dorsik};
            const Decision d = decideVerdict(findings, readFileEvidence(path, findings));
            EXPECT_EQ(d.verdict, row.verdict) << formatDecision(path, d);
        }
    }
#else
    GTEST_SKIP() << "the C# samples are compiled by the native build";
#endif
}

// An assembly whose metadata the runtime could not load shows nothing of its imports: the
// analyzer's import check gives no answer, so the program is not CLEAN on that ground.
TEST(AnalyzerOnFiles, UnreadableMetadataIsNoAnswer) {
    FileEvidence own;
    own.packer = "CLEAN";
    own.usableIndicatorNames = 0;
    own.importWalk = ImportSight::Walked;
    own.cleaner = "NOT_DETECTED";
    own.managedUnreadable = true;
    const Decision d =
        decideVerdict(Findings{"CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"}, own);
    EXPECT_EQ(d.verdict, "");
    own.managedUnreadable = false;
    EXPECT_EQ(
        decideVerdict(Findings{"CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"}, own).verdict,
        "CLEAN");
}

// Every check is handed one source, opened once. A file that shrinks after it was opened makes
// the reads past its new end fail: each check then answers "not read" (an empty field), never
// an answer about half a file. A file that is no PE image opens, and no check answers for it.
TEST(EvidenceSource, ChecksThatCannotReadAnswerNothing) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool opens;
        std::uint64_t cutTo;  // shrunk to this size once open (0: left as written)
        bool answered;
    };
    const Bytes program = plainProgram({{"TerminateProcess"}});
    const std::string text = "just some text, no program";
    const Row rows[] = {
        {"a program", program, true, 0, true},
        // The cut falls in .text: the headers were decoded at opening, every later read of the
        // sections and the import table fails.
        {"a program cut after its headers", program, true, 0x800, false},
        {"a text file", Bytes(text.begin(), text.end()), true, 0, false},
        {"an empty file", {}, false, 0, false},
    };
    const auto dir = std::filesystem::temp_directory_path() / "kelv_evidence_source_test";
    std::filesystem::create_directories(dir);
    const Findings findings{"UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"};
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = (dir / ("row" + std::to_string(index++) + ".exe")).string();
        ASSERT_TRUE(writeImageFile(path, row.bytes));
        EvidenceSource source;
        ASSERT_EQ(openEvidenceSource(path, source), row.opens);
        if (row.cutTo != 0) {
            std::filesystem::resize_file(path, row.cutTo);
        }
        const FileEvidence own = row.opens ? readFileEvidence(source, findings) : FileEvidence{};
        EXPECT_EQ(own.packer.has_value(), row.answered);
        EXPECT_EQ(own.indicatorNames.has_value(), row.answered);
        EXPECT_EQ(own.usableIndicatorNames.has_value(), row.answered);
        EXPECT_EQ(own.cleaner.has_value(), row.answered);
        EXPECT_EQ(own.importCount.has_value(), row.answered);
        EXPECT_EQ(own.importWalk != ImportSight::NotRead, row.answered);
        if (row.answered) {
            EXPECT_EQ(own.packer, "CLEAN");
            EXPECT_EQ(own.indicatorNames, 0);
            EXPECT_EQ(own.cleaner, "NOT_DETECTED");
        }
        if (row.opens) {
            EXPECT_EQ(readsWhole(source), row.cutTo == 0);
        }
    }
    std::filesystem::remove_all(dir);
}

// A path that names nothing opens no source, and the analyzer reads nothing from it.
TEST(EvidenceSource, MissingFile) {
    EvidenceSource source;
    const auto path = std::filesystem::temp_directory_path() / "kelv_evidence_source_missing.exe";
    std::filesystem::remove(path);
    EXPECT_FALSE(openEvidenceSource(path.string(), source));
    EXPECT_FALSE(readsWhole(source));
    const FileEvidence own = readFileEvidence(path.string(), Findings{});
    EXPECT_FALSE(own.packer || own.indicatorNames || own.usableIndicatorNames || own.cleaner ||
                 own.importCount);
}
