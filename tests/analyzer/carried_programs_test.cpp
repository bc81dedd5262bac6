#include "carried_programs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_evidence.h"
#include "pe_builder.h"
#include "verdict_table.h"

// Programs a program brings with it, read by the deciding tool's import check: carried inside
// the file (resource data, the overlay; plain, compressed, base64, XORed) and DLLs beside it
// that its tables name. Payloads are compressed by zlib itself, not by the code under test.
namespace {

const std::vector<TestImport> kCleanerImports = {
    {"KERNEL32.dll",
     {{"CreateToolhelp32Snapshot"},
      {"Process32FirstW"},
      {"Process32NextW"},
      {"TerminateProcess"},
      {"DeleteFileW"},
      {"ExitProcess"}}},
    {"ADVAPI32.dll", {{"OpenSCManagerW"}, {"OpenServiceW"}, {"ControlService"}}}};

const std::vector<TestImport> kPlainImports = {
    {"KERNEL32.dll", {{"GetStdHandle"}, {"WriteFile"}, {"ExitProcess"}}},
    {"msvcrt.dll", {{"printf"}}}};

const char kCleanerGroups[] = "process enumeration, termination, file cleanup, service control";

Bytes programImporting(const std::vector<TestImport>& imports, bool dll = false) {
    TestImage image;
    image.sections = {makeSection(".text", 0x60000020, codeLikeBytes(0x800))};
    image.imports = imports;
    if (dll) {
        image.Characteristics = 0x2022;
    }
    return buildImage(image);
}

enum class Coding { Plain, Zlib, Gzip, Deflate, Base64, Xor };

Bytes deflated(const Bytes& bytes, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes encoded(const Bytes& bytes, Coding coding) {
    switch (coding) {
        case Coding::Plain:
            return bytes;
        case Coding::Zlib:
            return deflated(bytes, 15);
        case Coding::Gzip:
            return deflated(bytes, 16 + 15);
        case Coding::Deflate:
            return deflated(bytes, -15);
        case Coding::Base64:
            return base64Text(bytes, 76);
        case Coding::Xor: {
            Bytes out = bytes;
            for (std::uint8_t& b : out) {
                b ^= 0x5A;
            }
            return out;
        }
    }
    return bytes;
}

void putDirectory(Bytes& tree, std::size_t at, std::uint32_t name, std::uint32_t target) {
    putLe16(tree, at + 14, 1);  // NumberOfIdEntries
    putLe32(tree, at + 16, name);
    putLe32(tree, at + 20, target);
}

// A small program whose resource directory holds `payload` as resource `name` of `type`
// (RT_RCDATA 10 by default), the tree and the data in its ".idata" section.
Bytes carrierWithResource(const Bytes& payload, std::uint32_t name, std::uint32_t type = 10) {
    Bytes image = programImporting(kPlainImports);
    const std::size_t treeSize = 88;
    Bytes placeholder(treeSize + payload.size(), 0);
    const std::uint32_t rva = appendToIdata(image, placeholder);
    Bytes tree(treeSize, 0);
    putDirectory(tree, 0, type, 0x80000000u | 24);
    putDirectory(tree, 24, name, 0x80000000u | 48);
    putDirectory(tree, 48, 0x409, 72);
    putLe32(tree, 72, rva + static_cast<std::uint32_t>(treeSize));
    putLe32(tree, 76, static_cast<std::uint32_t>(payload.size()));
    tree.insert(tree.end(), payload.begin(), payload.end());
    const Idata idata = idataOf(image);
    std::copy(tree.begin(), tree.end(), image.begin() + (idata.raw + (rva - idata.rva)));
    putLe32(image, dataDirectoryAt(image, 2), rva);
    putLe32(image, dataDirectoryAt(image, 2) + 4, static_cast<std::uint32_t>(tree.size()));
    return image;
}

// A small program whose read-only data section holds `text` between other bytes.
Bytes carrierWithText(const Bytes& text) {
    TestImage image;
    Bytes data = codeLikeBytes(0x300);
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    image.sections = {makeSection(".text", 0x60000020, codeLikeBytes(0x800)),
                      makeSection(".rdata", 0x40000040, data)};
    image.imports = kPlainImports;
    return buildImage(image);
}

// `image` with the DOS header fields every linker writes (the bytes after "MZ": 0x90, 3, 4).
Bytes withLinkerDosHeader(Bytes image) {
    putLe16(image, 2, 0x90);
    putLe16(image, 4, 3);
    putLe16(image, 8, 4);
    return image;
}

// An NSIS installer's data (see nsisFiles): the first header, the installer's header block
// and one block holding `file`, compressed by raw deflate or stored.
Bytes nsisData(const Bytes& file, bool compressed) {
    const Bytes header = encoded(codeLikeBytes(0x100), Coding::Deflate);
    const Bytes body = compressed ? encoded(file, Coding::Deflate) : file;
    Bytes out(28, 0);
    putLe32(out, 4, 0xDEADBEEFu);
    putBytes(out, 8, "NullsoftInst");
    putLe32(out, 20, 0x100);
    putLe32(out, 24, static_cast<std::uint32_t>(28 + 8 + header.size() + body.size()));
    const auto block = [&out](const Bytes& bytes, bool packed) {
        const std::size_t at = out.size();
        putLe32(out, at, static_cast<std::uint32_t>(bytes.size()) | (packed ? 0x80000000u : 0));
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    block(header, true);
    block(body, compressed);
    return out;
}

Bytes carrierWithOverlay(const Bytes& payload) {
    Bytes image = programImporting(kPlainImports);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

std::string writeFile(const std::string& name, const Bytes& bytes) {
    const std::string path = utf8Path(scratchFolder("carried_programs") / name);
    EXPECT_TRUE(writeImageFile(path, bytes));
    return path;
}

const Findings kNoAnswers{"UNKNOWN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"};

TEST(CarriedPrograms, ProgramsInsideTheFileCount) {
    const Bytes cleaner = programImporting(kCleanerImports);
    const struct {
        const char* label;
        Coding coding;
        bool overlay;
        std::string where;
    } cases[] = {
        {"rcdata-plain", Coding::Plain, false, "RCDATA 101"},
        {"rcdata-zlib", Coding::Zlib, false, "RCDATA 101, zlib"},
        {"rcdata-gzip", Coding::Gzip, false, "RCDATA 101, gzip"},
        {"rcdata-deflate", Coding::Deflate, false, "RCDATA 101, deflate"},
        {"rcdata-base64", Coding::Base64, false, "RCDATA 101, base64"},
        {"rcdata-xor", Coding::Xor, false, "RCDATA 101, XOR 0x5A"},
        {"overlay-plain", Coding::Plain, true, "the overlay"},
        {"overlay-zlib", Coding::Zlib, true, "the overlay, zlib"},
        {"overlay-base64", Coding::Base64, true, "the overlay, base64"},
        {"overlay-xor", Coding::Xor, true, "the overlay, XOR 0x5A"},
        {"rdata-base64", Coding::Base64, false, "section \".rdata\", base64"},
        {"nsis-deflate", Coding::Plain, true, "NSIS installer file 1, deflate"},
        {"nsis-stored", Coding::Plain, true, "NSIS installer file 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool inText = c.where.compare(0, 7, "section") == 0;
        const bool nsis = c.where.compare(0, 4, "NSIS") == 0;
        const Bytes payload =
            nsis ? nsisData(cleaner, c.where.find("deflate") != std::string::npos)
                 : encoded(inText ? withLinkerDosHeader(cleaner) : cleaner, c.coding);
        const std::string path = writeFile(std::string(c.label) + ".exe",
                                           inText      ? carrierWithText(payload)
                                           : c.overlay ? carrierWithOverlay(payload)
                                                       : carrierWithResource(payload, 101));
        const FileEvidence own = readFileEvidence(path, kNoAnswers);
        EXPECT_EQ(own.cleaner, "POSSIBLE_CLEANER");
        ASSERT_EQ(own.carriedCapabilities.size(), 1u);
        EXPECT_EQ(own.carriedCapabilities[0], c.where + ": " + kCleanerGroups);
        const Decision d = decideVerdict(kNoAnswers, own);
        EXPECT_EQ(d.verdict, "SUSPICIOUS");
        EXPECT_NE(formatDecision(path, d).find(c.where + ": " + kCleanerGroups), std::string::npos);
    }
}

TEST(CarriedPrograms, OrdinaryPayloadsAndOtherBytesChangeNothing) {
    const Bytes plain = programImporting(kPlainImports);
    const Bytes cleaner = programImporting(kCleanerImports);
    Bytes notAProgram = noiseBytes(0x2000, 7);
    // Starts like a program, but is none: no PE signature behind e_lfanew.
    Bytes mzOnly = codeLikeBytes(0x400);
    mzOnly[0] = 'M';
    mzOnly[1] = 'Z';
    const struct {
        const char* label;
        Bytes file;
    } cases[] = {
        {"ordinary-zlib", carrierWithResource(encoded(plain, Coding::Zlib), 101)},
        {"ordinary-overlay", carrierWithOverlay(encoded(plain, Coding::Gzip))},
        {"ordinary-installer", carrierWithOverlay(nsisData(plain, true))},
        {"ordinary-base64-text",
         carrierWithText(encoded(withLinkerDosHeader(plain), Coding::Base64))},
        {"noise", carrierWithResource(notAProgram, 5000)},
        {"zlib-of-text", carrierWithResource(encoded(codeLikeBytes(0x4000), Coding::Zlib), 7)},
        {"mz-without-pe", carrierWithOverlay(mzOnly)},
        // A cleaner as an icon: formatted types are not read as programs.
        {"cleaner-as-icon", carrierWithResource(cleaner, 1, 3)},
        // Cut short: the compressed stream ends before the import table.
        {"cut-zlib",
         [&] {
             Bytes z = encoded(cleaner, Coding::Zlib);
             z.resize(z.size() / 3);
             return carrierWithOverlay(z);
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = writeFile(std::string(c.label) + ".exe", c.file);
        const FileEvidence own = readFileEvidence(path, kNoAnswers);
        EXPECT_EQ(own.cleaner, "NOT_DETECTED");
        EXPECT_TRUE(own.carriedCapabilities.empty());
        EXPECT_EQ(decideVerdict(kNoAnswers, own).verdict, "CLEAN");
    }
}

TEST(CarriedPrograms, CarriedInjectorMakesANamePair) {
    const Bytes injector = programImporting(
        {{"KERNEL32.dll",
          {{"OpenProcess"}, {"VirtualAllocEx"}, {"WriteProcessMemory"}, {"CreateRemoteThread"}}}});
    const std::string path =
        writeFile("injector-carrier.exe", carrierWithResource(encoded(injector, Coding::Zlib), 9));
    const FileEvidence own = readFileEvidence(path, kNoAnswers);
    ASSERT_EQ(own.carriedNames.size(), 1u);
    EXPECT_EQ(own.carriedNames[0],
              "RCDATA 9, zlib: CreateRemoteThread, WriteProcessMemory, VirtualAllocEx");
    EXPECT_EQ(decideVerdict(kNoAnswers, own).verdict, "SUSPICIOUS");
}

TEST(CarriedPrograms, HostileCarriersStayBounded) {
    // A bomb: a cleaner whose last section declares 2 GiB of raw data, 256 MiB of zeros of it
    // there, deflated to well under a megabyte. It is decoded up to the bound only, and its
    // import table, at the start of that section, is still read.
    Bytes bomb = programImporting(kCleanerImports);
    bomb.resize(bomb.size() + (std::size_t{256} << 20), 0);
    putLe32(bomb, sectionTableAt(bomb) + 40 + 16, 0x7FFFFFF0u);  // .idata's SizeOfRawData
    const Bytes z = encoded(bomb, Coding::Zlib);
    EXPECT_LT(z.size(), std::size_t{1} << 20);
    // A thousand resources, all naming the bomb's data: read once.
    Bytes file = carrierWithResource(z, 1);
    const std::string path = writeFile("bomb.exe", file);
    const FileEvidence own = readFileEvidence(path, kNoAnswers);
    EXPECT_EQ(own.cleaner, "POSSIBLE_CLEANER");
    ASSERT_EQ(own.carriedCapabilities.size(), 1u);
    EXPECT_EQ(own.carriedCapabilities[0], std::string("RCDATA 1, zlib: ") + kCleanerGroups);
}

TEST(CarriedPrograms, TextAfterAHoleIsStillRead) {
    // One section claiming 1 GiB of a file that stores only its headers and, at the section's
    // end, the base64 text of a cleaner; the rest is a hole. The search steps over the hole
    // (reading none of it: its budget of 256 MiB would end long before the text) and finds the
    // text in the stored bytes.
    const std::uint32_t sectionSize = 0x40000000u;
    const Bytes headers = hollowImage(sectionSize);
    const Bytes text =
        encoded(withLinkerDosHeader(programImporting(kCleanerImports)), Coding::Base64);
    const std::uint64_t fileSize = 0x1000 + std::uint64_t{sectionSize};
    const std::uint64_t textAt = fileSize - text.size();
    std::uint64_t readInHole = 0;
    const ReadAt read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, fileSize - offset));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t at = offset + i;
            readInHole += at >= headers.size() && at < textAt ? 1u : 0u;
            out[i] = at < headers.size() ? headers[static_cast<std::size_t>(at)]
                     : at >= textAt      ? text[static_cast<std::size_t>(at - textAt)]
                                         : 0;
        }
        return n;
    };
    const StoredRanges stored = [&](std::uint64_t offset, std::uint64_t& start,
                                    std::uint64_t& end) {
        if (offset < headers.size()) {
            start = offset;
            end = headers.size();
            return true;
        }
        if (offset < fileSize) {
            start = std::max(offset, textAt);
            end = fileSize;
            return true;
        }
        return false;
    };
    PeLayout layout;
    ASSERT_TRUE(decodePeLayout(read, fileSize, layout));
    const std::vector<CarriedImage> found = findCarriedPrograms(
        layout, read, [](const std::string&) { return true; }, stored);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].where, "section \".data\", base64");
    EXPECT_EQ(readInHole, 0u);
}

TEST(CarriedPrograms, Base64DecodesAsTheFormatSays) {
    const struct {
        std::string text;
        std::size_t limit;
        std::string bytes;
    } cases[] = {
        {"TWFu", 100, "Man"},    {"TWFu\r\nTWFu", 100, "ManMan"},
        {"TWE=", 100, "Ma"},     {"TQ==", 100, "M"},
        {"TWFuTQ", 100, "ManM"},  // no padding
        {"TW!Fu", 100, "M"},      // the run ends at the first other byte
        {"=TWFu", 100, ""},      {"", 100, ""},
        {"TWFuTWFu", 2, "Ma"},
    };
    for (const auto& c : cases) {
        const Bytes text(c.text.begin(), c.text.end());
        const Bytes got = decodeBase64(text, c.limit);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.text;
    }
}

// Exports named `names`, each forwarded to the matching entry of `targets` ("KERNEL32.X"),
// put into the ".idata" section of `image` and declared in data directory 0.
void addForwarders(Bytes& image,
                   const std::vector<std::string>& names,
                   const std::vector<std::string>& targets) {
    const auto count = static_cast<std::uint32_t>(names.size());
    std::string strings;
    std::vector<std::uint32_t> nameAt;
    std::vector<std::uint32_t> targetAt;
    for (std::size_t i = 0; i < names.size(); ++i) {
        nameAt.push_back(static_cast<std::uint32_t>(strings.size()));
        strings += names[i] + '\0';
        targetAt.push_back(static_cast<std::uint32_t>(strings.size()));
        strings += targets[i] + '\0';
    }
    const std::uint32_t tables = 40;
    const std::uint32_t stringsAt = tables + count * 10;
    Bytes dir(stringsAt + strings.size(), 0);
    const std::uint32_t rva = appendToIdata(image, dir);
    putLe32(dir, 16, 1);  // Base
    putLe32(dir, 20, count);
    putLe32(dir, 24, count);
    putLe32(dir, 28, rva + tables);
    putLe32(dir, 32, rva + tables + count * 4);
    putLe32(dir, 36, rva + tables + count * 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        putLe32(dir, tables + i * 4, rva + stringsAt + targetAt[i]);
        putLe32(dir, tables + count * 4 + i * 4, rva + stringsAt + nameAt[i]);
        putLe16(dir, tables + count * 8 + i * 2, static_cast<std::uint16_t>(i));
    }
    std::copy(strings.begin(), strings.end(), dir.begin() + stringsAt);
    const Idata idata = idataOf(image);
    std::copy(dir.begin(), dir.end(), image.begin() + (idata.raw + (rva - idata.rva)));
    putLe32(image, dataDirectoryAt(image, 0), rva);
    putLe32(image, dataDirectoryAt(image, 0) + 4, static_cast<std::uint32_t>(dir.size()));
}

struct FolderFile {
    std::string name;
    Bytes bytes;
};

// Writes `files` into a folder of their own and reads the evidence of the first.
FileEvidence evidenceInFolder(const std::string& folder, const std::vector<FolderFile>& files) {
    const std::filesystem::path dir = scratchFolder("carried_programs") / folder;
    std::filesystem::create_directories(dir);
    for (const FolderFile& f : files) {
        EXPECT_TRUE(writeImageFile(utf8Path(dir / f.name), f.bytes));
    }
    return readFileEvidence(utf8Path(dir / files.front().name), kNoAnswers);
}

TEST(FolderLibraries, DllsBesideTheProgramCount) {
    const Bytes app =
        programImporting({{"helper.dll", {{"Run"}}}, {"KERNEL32.dll", {{"ExitProcess"}}}});
    const Bytes helperCleaner = programImporting(kCleanerImports, true);
    const Bytes helperPlain = programImporting(kPlainImports, true);
    Bytes forwarding = programImporting(kPlainImports, true);
    addForwarders(
        forwarding, {"List", "First", "Next", "Kill", "Erase", "Manage"},
        {"KERNEL32.CreateToolhelp32Snapshot", "KERNEL32.Process32FirstW", "KERNEL32.Process32NextW",
         "KERNEL32.TerminateProcess", "KERNEL32.DeleteFileW", "worker.Run"});
    const Bytes forwarder = programImporting(
        {{"HELPER.DLL", {{"List"}, {"First"}, {"Next"}, {"Kill"}, {"Erase"}, {"Manage"}}}});
    const Bytes delayApp = [] {
        TestImage image;
        image.sections = {makeSection(".text", 0x60000020, codeLikeBytes(0x800))};
        image.imports = {{"KERNEL32.dll", {{"ExitProcess"}}}};
        image.delayImports = {{"helper.dll", {{"Run"}}}};
        return buildImage(image);
    }();
    // A program that enumerates processes and controls services itself, beside a DLL that
    // imports termination and file deletion: a helper's count, a C runtime's do not (abort()
    // and remove() import them for any program).
    const Bytes halfApp = programImporting(
        {{"KERNEL32.dll", {{"CreateToolhelp32Snapshot"}, {"Process32FirstW"}, {"ExitProcess"}}},
         {"ADVAPI32.dll", {{"OpenSCManagerW"}}},
         {"ucrtbase.dll", {{"abort"}}},
         {"helper.dll", {{"Run"}}}});
    const Bytes endsAndDeletes = programImporting(
        {{"KERNEL32.dll", {{"TerminateProcess"}, {"DeleteFileW"}, {"GetCurrentProcess"}}}}, true);
    Bytes driver = app;
    putLe16(driver, optionalHeaderAt(driver) + 68, 1);  // Subsystem: native
    const struct {
        const char* label;
        std::vector<FolderFile> files;
        std::string cleaner;
        std::vector<std::string> notes;
    } cases[] = {
        {"helper-completes",
         {{"app.exe", halfApp}, {"helper.dll", endsAndDeletes}, {"ucrtbase.dll", helperPlain}},
         "POSSIBLE_CLEANER",
         {"helper.dll in the program's folder: termination, file cleanup"}},
        {"runtime-does-not",
         {{"app.exe", halfApp}, {"helper.dll", helperPlain}, {"ucrtbase.dll", endsAndDeletes}},
         "NOT_DETECTED",
         {}},
        // A driver's imports are bound by the kernel from the system folders.
        {"driver", {{"x.sys", driver}, {"helper.dll", helperCleaner}}, "NOT_DETECTED", {}},
        {"cleaner-dll",
         {{"app.exe", app}, {"helper.dll", helperCleaner}},
         "POSSIBLE_CLEANER",
         {std::string("helper.dll in the program's folder: ") + kCleanerGroups}},
        {"delay-loaded",
         {{"app.exe", delayApp}, {"helper.dll", helperCleaner}},
         "POSSIBLE_CLEANER",
         {std::string("helper.dll in the program's folder: ") + kCleanerGroups}},
        {"ordinary-dll", {{"app.exe", app}, {"helper.dll", helperPlain}}, "NOT_DETECTED", {}},
        {"no-dll-there", {{"app.exe", app}}, "NOT_DETECTED", {}},
        // The loader takes a known DLL from the system folder, whatever lies beside the program.
        {"known-dll-planted",
         {{"app.exe", programImporting({{"ADVAPI32.dll", {{"RegCloseKey"}}}})},
          {"ADVAPI32.dll", helperCleaner}},
         "NOT_DETECTED",
         {}},
        // Forwarded exports: to system functions, and to another DLL beside the program.
        {"forwarders",
         {{"app.exe", forwarder},
          {"helper.dll", forwarding},
          {"worker.dll",
           programImporting({{"ADVAPI32.dll", {{"OpenSCManagerW"}, {"DeleteService"}}}}, true)}},
         "POSSIBLE_CLEANER",
         {"HELPER.DLL in the program's folder: process enumeration, termination, file cleanup",
          "worker.dll in the program's folder: service control"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const FileEvidence own = evidenceInFolder(c.label, c.files);
        EXPECT_EQ(own.cleaner, c.cleaner);
        EXPECT_EQ(own.carriedCapabilities, c.notes);
        EXPECT_EQ(decideVerdict(kNoAnswers, own).verdict,
                  c.cleaner == "NOT_DETECTED" ? "CLEAN" : "SUSPICIOUS");
    }
}

TEST(FolderLibraries, SystemNames) {
    const struct {
        const char* name;
        bool system;
    } cases[] = {
        {"KERNEL32.dll", true},     {"kernel32", true},
        {"ntdll.dll", true},        {"api-ms-win-core-synch-l1-2-0.dll", true},
        {"ext-ms-win-x.dll", true}, {"..\\evil.dll", true},
        {"C:\\x\\y.dll", true},     {"", true},
        {"helper.dll", false},      {"version.dll", false},
        {"kernel32x.dll", false},   {"msvcp140.dll", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSystemLibrary(c.name), c.system) << c.name;
    }
}

}  // namespace
