// dorsik_cases DIR: writes builder-made files into DIR, each NAME.exe beside NAME.expected, the
// whole report that `dorsik NAME.exe` must print when run in DIR.
#include <fstream>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace {

struct Case {
    std::string name;
    Bytes image;
    std::string expected;
};

const char kHeader[] = "DORSIK\n----------------------------\n";
const char kReadOnly[] = "FILE_MODIFIED=NO\nFILE_DELETED=NO\nFILE_EXECUTED=NO\n";

std::string analyzed(const std::string& name, const std::string& lines) {
    return std::string(kHeader) + "Target: " + name + ".exe\nPE: VALID\nIMPORT_TABLE=ANALYZED\n" +
           lines + kReadOnly;
}

const char kCleaner[] =
    "DORSIK_RESULT=POSSIBLE_CLEANER\n"
    "REASON=Process management, cleanup, and service-control capabilities were imported "
    "together.\n";
const char kCleanup[] =
    "DORSIK_RESULT=POSSIBLE_CLEANUP_CAPABILITY\n"
    "REASON=Process management and cleanup capabilities were detected, but the stronger cleaner "
    "pattern was not complete.\n";
const char kNotDetected[] =
    "DORSIK_RESULT=NOT_DETECTED\n"
    "REASON=No sufficient cleaner capability pattern was detected.\n";

std::string noTable(const std::string& name) {
    return std::string(kHeader) + "Target: " + name +
           ".exe\nPE: VALID\nIMPORT_TABLE=NONE_OR_UNREADABLE\nDORSIK_RESULT=NOT_DETECTED\n"
           "REASON=No usable import table.\n" +
           kReadOnly;
}

Bytes withImports(bool pe32, std::vector<TestImport> imports) {
    TestImage layout;
    layout.pe32 = pe32;
    layout.imports = std::move(imports);
    return buildImage(layout);
}

// 65,535 section headers, all inside the file, of which only the last (".idata") maps the
// import data, and one descriptor whose lookup table holds 2^20 by-name thunks cycling over
// five names. A walk that scans the section table for each thunk does 2^36 steps.
Bytes manySectionsManyThunks() {
    TestImage layout;
    layout.sections.assign(65534, TestSection{});
    for (TestSection& s : layout.sections) {
        s.name = ".empty";
        s.VirtualSize = 0x1000;
    }
    layout.imports = {{"KERNEL32.dll",
                       {{"CreateToolhelp32Snapshot"},
                        {"Process32NextW"},
                        {"TerminateProcess"},
                        {"DeleteFileW"},
                        {"OpenSCManagerW"}}}};
    Bytes image = buildImage(layout);
    const Idata d = idataOf(image);
    const std::uint32_t lookup = le32(image, d.raw);  // OriginalFirstThunk of descriptor 0
    std::uint64_t names[5];
    for (std::uint32_t i = 0; i < 5; ++i) {
        names[i] = le64(image, d.raw + (lookup - d.rva) + 8 * i);
    }
    Bytes table;
    table.reserve((std::size_t{1} << 20) * 8 + 8);
    for (std::uint32_t i = 0; i < (1u << 20); ++i) {
        putLe64(table, table.size(), names[i % 5]);
    }
    putLe64(table, table.size(), 0);
    putLe32(image, d.raw, appendToIdata(image, table));
    return image;
}

// PE32: besides an ordinary descriptor, one whose 4,096 thunks point at every suffix of one
// run of 4,096 bytes that ends in "TerminateProcess". Kept whole, the names would fill 8 MB.
Bytes suffixNames() {
    TestImage layout;
    layout.pe32 = true;
    layout.imports = {{"KERNEL32.dll", {{"CreateToolhelp32Snapshot"}, {"DeleteFileW"}}},
                      {"KERNEL32.dll", {{"Sleep"}}}};
    Bytes image = buildImage(layout);
    const std::string tail = "TerminateProcess";
    const std::string run = std::string(4096 - tail.size(), 'A') + tail;
    Bytes entry = {0, 0};
    entry.insert(entry.end(), run.begin(), run.end());
    entry.push_back(0);
    const std::uint32_t entryRva = appendToIdata(image, entry);
    Bytes table;
    for (std::uint32_t i = 0; i < run.size(); ++i) {
        // The name of hint/name entry X starts at X + 2.
        putLe32(table, table.size(), entryRva + i);
    }
    putLe32(table, table.size(), 0);
    const Idata d = idataOf(image);
    putLe32(image, d.raw + 20, appendToIdata(image, table));  // OriginalFirstThunk of the second
    return image;
}

// 4,095 sections of 1 MiB each, all mapping one 1 MiB block of the file: the image covers
// almost the whole 4 GiB address space with the same bytes. The import directory's first
// descriptor imports `names` properly; every byte after it is 0x01, so the descriptors, their
// thunk tables and their names never end: the walk meets its bound.
Bytes aliasedTables(const std::vector<std::string>& names) {
    constexpr std::uint32_t kBlock = 0x100000;
    constexpr std::uint32_t kCount = 4095;
    constexpr std::uint32_t kThunks = 0x100;
    constexpr std::uint32_t kNames = 0x200;
    TestImage layout;
    layout.sections.assign(kCount, TestSection{});
    for (TestSection& s : layout.sections) {
        s.name = ".alias";
        s.Characteristics = 0xC0000040;  // initialized data, read, write
    }
    Bytes image = buildImage(layout);
    image.resize((image.size() + 0x1FF) & ~std::size_t{0x1FF});
    const auto block = static_cast<std::uint32_t>(image.size());
    image.resize(image.size() + kBlock, 0x01);
    const std::uint32_t base = kFirstSectionRva;
    putLe32(image, block, base + kThunks);       // OriginalFirstThunk
    putLe32(image, block + 12, base + kNames);   // Name: any mapped bytes
    putLe32(image, block + 16, base + kThunks);  // FirstThunk
    std::uint32_t at = block + kNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        putLe64(image, block + kThunks + 8 * i, base + (at - block));
        putBytes(image, at, std::string(2, '\0') + names[i] + std::string(1, '\0'));
        at += static_cast<std::uint32_t>(names[i].size()) + 3;
    }
    putLe64(image, block + kThunks + 8 * names.size(), 0);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const std::uint32_t header = sectionTableAt(image) + 40 * i;
        putLe32(image, header + 8, kBlock);              // VirtualSize
        putLe32(image, header + 12, base + i * kBlock);  // VirtualAddress
        putLe32(image, header + 16, kBlock);             // SizeOfRawData
        putLe32(image, header + 20, block);              // PointerToRawData
    }
    putLe32(image, dataDirectoryAt(image, 1), base);
    putLe32(image, dataDirectoryAt(image, 1) + 4, 40);
    return image;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"cleaner64",
                   withImports(false, {{"KERNEL32.dll",
                                        {{"CreateToolhelp32Snapshot"},
                                         {"Process32NextW"},
                                         {"TerminateProcess"},
                                         {"DeleteFileW"}}},
                                       {"ADVAPI32.dll", {{"OpenSCManagerW"}}}}),
                   analyzed("cleaner64",
                            "ProcessEnumeration=YES\nProcessTermination=YES\nFileCleanup=YES\n"
                            "RegistryCleanup=NO\nServiceControl=YES\nCleanupCapabilities=4\n" +
                                std::string(kCleaner))});
    out.push_back({"cleaner32 registry",
                   withImports(true, {{"KERNEL32.dll", {{"Process32First"}, {"TerminateProcess"}}},
                                      {"ADVAPI32.dll",
                                       {{"RegDeleteValueA"}, {"", true, 12}, {"ControlService"}},
                                       false}}),
                   analyzed("cleaner32 registry",
                            "ProcessEnumeration=YES\nProcessTermination=YES\nFileCleanup=NO\n"
                            "RegistryCleanup=YES\nServiceControl=YES\nCleanupCapabilities=4\n" +
                                std::string(kCleaner))});
    out.push_back({"cleanup only",
                   withImports(false, {{"KERNEL32.dll",
                                        {{"CreateToolhelp32Snapshot"},
                                         {"Process32NextW"},
                                         {"TerminateProcess"},
                                         {"DeleteFileW"}}}}),
                   analyzed("cleanup only",
                            "ProcessEnumeration=YES\nProcessTermination=YES\nFileCleanup=YES\n"
                            "RegistryCleanup=NO\nServiceControl=NO\nCleanupCapabilities=3\n" +
                                std::string(kCleanup))});
    out.push_back({"no cleanup",
                   withImports(true, {{"KERNEL32.dll", {{"Process32FirstW"}, {"TerminateProcess"}}},
                                      {"ADVAPI32.dll", {{"OpenServiceW"}}}}),
                   analyzed("no cleanup",
                            "ProcessEnumeration=YES\nProcessTermination=YES\nFileCleanup=NO\n"
                            "RegistryCleanup=NO\nServiceControl=YES\nCleanupCapabilities=3\n" +
                                std::string(kNotDetected))});
    out.push_back(
        {"terminate by ordinal",
         withImports(false,
                     {{"KERNEL32.dll", {{"EnumProcesses"}, {"", true, 1234}, {"RemoveDirectoryA"}}},
                      {"ADVAPI32.dll", {{"RegDeleteKeyW"}, {"DeleteService"}}}}),
         analyzed("terminate by ordinal",
                  "ProcessEnumeration=YES\nProcessTermination=NO\nFileCleanup=YES\n"
                  "RegistryCleanup=YES\nServiceControl=YES\nCleanupCapabilities=4\n" +
                      std::string(kNotDetected))});
    out.push_back({"wrong case",
                   withImports(false, {{"KERNEL32.dll",
                                        {{"CreateToolhelp32Snapshot"},
                                         {"terminateprocess"},
                                         {"DeleteFileW"},
                                         {"OpenSCManagerW"}}}}),
                   analyzed("wrong case",
                            "ProcessEnumeration=YES\nProcessTermination=NO\nFileCleanup=YES\n"
                            "RegistryCleanup=NO\nServiceControl=YES\nCleanupCapabilities=3\n" +
                                std::string(kNotDetected))});
    Bytes empty = withImports(false, {{"KERNEL32.dll", {{"TerminateProcess"}}}});
    // Zero the first descriptor: the table closes before any name.
    const std::uint32_t directory = le32(empty, dataDirectoryAt(empty, 1));
    const std::uint32_t table = sectionTableAt(empty) + 40;  // ".idata", after ".text"
    const std::uint32_t raw = le32(empty, table + 20) + (directory - le32(empty, table + 12));
    putBytes(empty, raw, std::string(20, '\0'));
    out.push_back({"empty table", empty,
                   analyzed("empty table",
                            "ProcessEnumeration=NO\nProcessTermination=NO\nFileCleanup=NO\n"
                            "RegistryCleanup=NO\nServiceControl=NO\nCleanupCapabilities=0\n" +
                                std::string(kNotDetected))});
    out.push_back({"no imports", buildImage(TestImage{}), noTable("no imports")});
    Bytes badDirectory = withImports(true, {{"KERNEL32.dll", {{"TerminateProcess"}}}});
    putLe32(badDirectory, dataDirectoryAt(badDirectory, 1), 0x7000);
    out.push_back({"bad directory", badDirectory, noTable("bad directory")});

    out.push_back({"many_sections_thunks", manySectionsManyThunks(),
                   analyzed("many_sections_thunks",
                            "ProcessEnumeration=YES\nProcessTermination=YES\nFileCleanup=YES\n"
                            "RegistryCleanup=NO\nServiceControl=YES\nCleanupCapabilities=4\n" +
                                std::string(kCleaner))});
    out.push_back({"suffix_names", suffixNames(),
                   analyzed("suffix_names",
                            "ProcessEnumeration=YES\nProcessTermination=YES\nFileCleanup=YES\n"
                            "RegistryCleanup=NO\nServiceControl=NO\nCleanupCapabilities=3\n" +
                                std::string(kCleanup))});

    // A table the walk cannot finish: a pattern found in the part read stands, its absence
    // does not.
    out.push_back({"aliased_cleaner",
                   aliasedTables({"CreateToolhelp32Snapshot", "Process32NextW", "TerminateProcess",
                                  "DeleteFileW", "OpenSCManagerW"}),
                   analyzed("aliased_cleaner",
                            "ProcessEnumeration=YES\nProcessTermination=YES\nFileCleanup=YES\n"
                            "RegistryCleanup=NO\nServiceControl=YES\nCleanupCapabilities=4\n" +
                                std::string(kCleaner))});
    out.push_back({"aliased_plain", aliasedTables({"Sleep"}),
                   std::string(kHeader) +
                       "Target: aliased_plain.exe\nPE: VALID\nIMPORT_TABLE=TOO_LARGE\n"
                       "DORSIK_RESULT=UNKNOWN\nREASON=The import table is larger than any "
                       "program's and was not read to its end.\n" +
                       kReadOnly});

    // The loader's reading of the file decides which import table counts (the Wine run of
    // these files in dorsik_programs.sh shows it: exit code 42 through the real table).
    const std::string realTable =
        "ProcessEnumeration=YES\nProcessTermination=YES\nFileCleanup=YES\n"
        "RegistryCleanup=NO\nServiceControl=YES\nCleanupCapabilities=4\n" +
        std::string(kCleaner);
    out.push_back({"loader_decoy_spill", decoyImportImage(DecoyLayout::RawDataPastVirtualSize),
                   analyzed("loader_decoy_spill", realTable)});
    out.push_back({"loader_decoy_pointer", decoyImportImage(DecoyLayout::UnalignedPointer),
                   analyzed("loader_decoy_pointer", realTable)});
    out.push_back({"loader_plain", decoyImportImage(DecoyLayout::Plain),
                   analyzed("loader_plain", realTable)});

    // Injection names whose zero is not in the file (dorsik_programs.sh runs them under Wine):
    // none of dorsik's functions, so the table is read and nothing found.
    const std::string nothing =
        "ProcessEnumeration=NO\nProcessTermination=NO\nFileCleanup=NO\n"
        "RegistryCleanup=NO\nServiceControl=NO\nCleanupCapabilities=0\n" +
        std::string(kNotDetected);
    out.push_back({"zero_tail_past_raw_data", zeroTailImportImage(ZeroTailLayout::PastRawData),
                   analyzed("zero_tail_past_raw_data", nothing)});
    out.push_back({"zero_tail_past_virtual_size",
                   zeroTailImportImage(ZeroTailLayout::PastVirtualSize),
                   analyzed("zero_tail_past_virtual_size", nothing)});

    const std::string invalid = "DORSIK_RESULT=UNKNOWN\nREASON=INVALID_PE\n";
    Bytes rom = buildImage(TestImage{});
    putLe16(rom, optionalHeaderAt(rom), 0x107);
    out.push_back({"rom magic", rom, invalid});
    Bytes short63 = buildImage(TestImage{});
    short63.resize(63);
    out.push_back({"short63", short63, invalid});
    out.push_back({"text", Bytes{'M', 'Z', ' ', 'i', 's', ' ', 'n', 'o', 't', '\n'}, invalid});
    out.push_back({"empty", Bytes{}, "DORSIK_RESULT=UNKNOWN\nREASON=FILE_READ_FAILED\n"});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 1;
    }
    const std::string dir = argv[1];
    for (const Case& c : cases()) {
        const std::string base = dir + "/" + c.name;
        std::ofstream(base + ".exe", std::ios::binary)
            .write(reinterpret_cast<const char*>(c.image.data()),
                   static_cast<std::streamsize>(c.image.size()));
        std::ofstream(base + ".expected", std::ios::binary) << c.expected;
    }
    return 0;
}
