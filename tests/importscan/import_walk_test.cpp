#include "import_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cleaner_verdict.h"
#include "pe_builder.h"
#include "pe_image.h"
#include "pe_layout.h"
#include "tool_reference.h"

namespace {

using Names = std::set<std::string>;

std::size_t offsetOf(const Bytes& image, std::uint32_t rva) {
    const Idata d = idataOf(image);
    return d.raw + (rva - d.rva);
}

std::size_t descriptorAt(const Bytes& image, int index) {
    return idataOf(image).raw + static_cast<std::size_t>(index) * 20;
}

bool isPe32(const Bytes& image) {
    return le16(image, optionalHeaderAt(image)) == 0x10B;
}

// File offset of thunk `index` in the lookup table of descriptor `descriptor`.
std::size_t thunkAt(const Bytes& image, int descriptor, int index) {
    const std::uint32_t table = le32(image, descriptorAt(image, descriptor));
    return offsetOf(image, table) + static_cast<std::size_t>(index) * (isPe32(image) ? 4 : 8);
}

std::uint64_t thunk(const Bytes& image, int descriptor, int index) {
    const std::size_t at = thunkAt(image, descriptor, index);
    return isPe32(image) ? le32(image, at) : le64(image, at);
}

void putThunk(Bytes& image, int descriptor, int index, std::uint64_t value) {
    const std::size_t at = thunkAt(image, descriptor, index);
    if (isPe32(image)) {
        putLe32(image, at, static_cast<std::uint32_t>(value));
    } else {
        putLe64(image, at, value);
    }
}

std::string hintName(const std::string& name) {
    return std::string("\x01\x00", 2) + name + std::string(1, '\0');
}

// A thunk table of `values` in the image's width, without its closing entry.
std::string thunkTable(const Bytes& image, const std::vector<std::uint64_t>& values) {
    Bytes table;
    for (std::uint64_t v : values) {
        if (isPe32(image)) {
            putLe32(table, table.size(), static_cast<std::uint32_t>(v));
        } else {
            putLe64(table, table.size(), v);
        }
    }
    return std::string(table.begin(), table.end());
}

// Maps the whole file at RVA 0x80000000 through the first section header and returns the RVA
// there of the byte that `rva` reaches through ".idata": an RVA with bit 31 set.
std::uint64_t highRvaOf(Bytes& image, std::uint64_t rva) {
    const std::size_t at = offsetOf(image, static_cast<std::uint32_t>(rva));
    const std::size_t header = sectionTableAt(image);
    const auto size = static_cast<std::uint32_t>(image.size());
    putLe32(image, header + 8, size);
    putLe32(image, header + 12, 0x80000000u);
    putLe32(image, header + 16, size);
    putLe32(image, header + 20, 0);
    return 0x80000000u + at;
}

const std::vector<TestImport> kStandardImports = {
    {"KERNEL32.dll", {{"CreateToolhelp32Snapshot"}, {"TerminateProcess"}, {"", true, 7}}},
    {"ADVAPI32.dll", {{"OpenSCManagerW"}, {"RegDeleteKeyW"}}},
};
const Names kStandardNames = {"CreateToolhelp32Snapshot", "OpenSCManagerW", "RegDeleteKeyW",
                              "TerminateProcess"};
const Names kWithoutFirstName = {"OpenSCManagerW", "RegDeleteKeyW", "TerminateProcess"};

enum class Formats { Both, Pe32PlusOnly, Pe32Only };

}  // namespace

TEST(FindImports, Walk) {
    struct Case {
        const char* name;
        void (*edit)(Bytes&);
        bool found;
        Names names;
        Formats formats = Formats::Both;
        std::vector<TestImport> imports = kStandardImports;
    };
    const Case cases[] = {
        {"every descriptor read, ordinal skipped", [](Bytes&) {}, true, kStandardNames},
        {"a name from two DLLs is one entry, case kept",
         [](Bytes&) {},
         true,
         {"TerminateProcess", "terminateprocess"},
         Formats::Both,
         {{"KERNEL32.dll", {{"TerminateProcess"}, {"terminateprocess"}}},
          {"KERNELBASE.dll", {{"TerminateProcess"}}}}},
        {"names from FirstThunk when OriginalFirstThunk is 0",
         [](Bytes&) {},
         true,
         kStandardNames,
         Formats::Both,
         {{"KERNEL32.dll",
           {{"CreateToolhelp32Snapshot"}, {"TerminateProcess"}, {"", true, 7}},
           false},
          {"ADVAPI32.dll", {{"OpenSCManagerW"}, {"RegDeleteKeyW"}}, false}}},
        {"no import directory", [](Bytes&) {}, false, {}, Formats::Both, {}},
        {"directory RVA does not translate",
         [](Bytes& b) { putLe32(b, dataDirectoryAt(b, 1), 0x7000); },
         false,
         {}},
        {"directory RVA at the end of the file",
         [](Bytes& b) {
             appendToIdata(b, "");
             const Idata d = idataOf(b);
             putLe32(b, dataDirectoryAt(b, 1),
                     d.rva + static_cast<std::uint32_t>(b.size()) - d.raw);
         },
         false,
         {}},
        {"directory starting on the last byte",
         [](Bytes& b) {
             appendToIdata(b, "");
             const Idata d = idataOf(b);
             putLe32(b, dataDirectoryAt(b, 1),
                     d.rva + static_cast<std::uint32_t>(b.size()) - d.raw - 1);
         },
         true,
         {}},
        {"directory starting 19 bytes before the end",
         [](Bytes& b) {
             putLe32(b, dataDirectoryAt(b, 1), appendToIdata(b, std::string(19, '\x7F')));
         },
         true,
         {}},
        {"descriptors run to the end without a closing one",
         [](Bytes& b) {
             const std::size_t first = descriptorAt(b, 0);
             const std::string copy(b.begin() + static_cast<std::ptrdiff_t>(first),
                                    b.begin() + static_cast<std::ptrdiff_t>(first) + 20);
             putLe32(b, dataDirectoryAt(b, 1), appendToIdata(b, copy + std::string(10, '\x7F')));
         },
         true,
         {"CreateToolhelp32Snapshot", "TerminateProcess"}},
        {"first descriptor all zero",
         [](Bytes& b) { putBytes(b, descriptorAt(b, 0), std::string(20, '\0')); },
         true,
         {}},
        {"both thunk RVAs 0 close the table though Name is set",
         [](Bytes& b) {
             putLe32(b, descriptorAt(b, 0), 0);
             putLe32(b, descriptorAt(b, 0) + 16, 0);
         },
         true,
         {}},
        {"untranslatable lookup table: descriptor skipped, no fallback to FirstThunk",
         [](Bytes& b) { putLe32(b, descriptorAt(b, 0), 0x7FFF0000); },
         true,
         {"OpenSCManagerW", "RegDeleteKeyW"}},
        // The loader ignores directories past NumberOfRvaAndSizes (optional-header offset 92 in
        // PE32, 108 in PE32+), whatever the entries hold: the import directory is entry 1.
        {"NumberOfRvaAndSizes 0: no table, however valid it looks",
         [](Bytes& b) { putLe32(b, optionalHeaderAt(b) + (isPe32(b) ? 92 : 108), 0); },
         false,
         {}},
        {"NumberOfRvaAndSizes 1 leaves the import entry out",
         [](Bytes& b) { putLe32(b, optionalHeaderAt(b) + (isPe32(b) ? 92 : 108), 1); },
         false,
         {}},
        {"NumberOfRvaAndSizes 2 takes the import entry in",
         [](Bytes& b) { putLe32(b, optionalHeaderAt(b) + (isPe32(b) ? 92 : 108), 2); }, true,
         kStandardNames},
        {"directory Size 0 is not used", [](Bytes& b) { putLe32(b, dataDirectoryAt(b, 1) + 4, 0); },
         true, kStandardNames},
        {"directory Size huge is not used",
         [](Bytes& b) { putLe32(b, dataDirectoryAt(b, 1) + 4, 0xFFFFFFFF); }, true, kStandardNames},
        {"bit 63 set over a name RVA: ordinal",
         [](Bytes& b) { putThunk(b, 0, 0, thunk(b, 0, 0) | 0x8000000000000000ull); }, true,
         kWithoutFirstName, Formats::Pe32PlusOnly},
        {"bits 32-62 set, low 32 bits 0: skipped, the table goes on",
         [](Bytes& b) { putThunk(b, 0, 0, 0x0000000100000000ull); }, true, kWithoutFirstName,
         Formats::Pe32PlusOnly},
        {"bits 32-62 set beside a name RVA: the name is read",
         [](Bytes& b) { putThunk(b, 0, 0, thunk(b, 0, 0) | 0x7FFFFFFF00000000ull); }, true,
         kStandardNames, Formats::Pe32PlusOnly},
        {"bit 31 set: ordinal", [](Bytes& b) { putThunk(b, 0, 0, thunk(b, 0, 0) | 0x80000000u); },
         true, kWithoutFirstName, Formats::Pe32Only},
        {"bit 31 set over an RVA that a section maps: ordinal in PE32",
         [](Bytes& b) { putThunk(b, 0, 0, highRvaOf(b, thunk(b, 0, 0))); }, true, kWithoutFirstName,
         Formats::Pe32Only},
        {"bit 31 set over an RVA that a section maps: part of the RVA in PE32+",
         [](Bytes& b) { putThunk(b, 0, 0, highRvaOf(b, thunk(b, 0, 0))); }, true, kStandardNames,
         Formats::Pe32PlusOnly},
        {"hint/name RVA does not translate: skipped",
         [](Bytes& b) { putThunk(b, 0, 0, 0x7FFF0000); }, true, kWithoutFirstName},
        // The raw data ends with the file; in memory the section's zero-filled tail follows,
        // and the loader reads the name's zero from there.
        {"hint/name entry at the end of the raw data: an empty name from the zero tail",
         [](Bytes& b) { putThunk(b, 0, 0, appendToIdata(b, "\x01\x00")); },
         true,
         {"", "OpenSCManagerW", "RegDeleteKeyW", "TerminateProcess"}},
        {"name without its zero at the end of the raw data: ended by the zero tail",
         [](Bytes& b) {
             putThunk(b, 0, 0, appendToIdata(b, std::string("\x01\x00", 2) + "DeleteFileW"));
         },
         true,
         {"DeleteFileW", "OpenSCManagerW", "RegDeleteKeyW", "TerminateProcess"}},
        // The raw data is declared past the end of the file: what follows is not known.
        {"hint/name entry whose name would start past the end of a cut file",
         [](Bytes& b) {
             putThunk(b, 0, 0, appendToIdata(b, "\x01\x00"));
             putLe32(b, idataOf(b).header + 16, le32(b, idataOf(b).header + 16) + 0x10);
         },
         true, kWithoutFirstName},
        {"name without its zero at the end of a cut file: skipped",
         [](Bytes& b) {
             putThunk(b, 0, 0, appendToIdata(b, std::string("\x01\x00", 2) + "DeleteFileW"));
             putLe32(b, idataOf(b).header + 16, le32(b, idataOf(b).header + 16) + 0x10);
         },
         true, kWithoutFirstName},
        {"name whose zero is the last byte of the file",
         [](Bytes& b) { putThunk(b, 0, 0, appendToIdata(b, hintName("DeleteFileW"))); },
         true,
         {"DeleteFileW", "OpenSCManagerW", "RegDeleteKeyW", "TerminateProcess"}},
        {"empty name",
         [](Bytes& b) { putThunk(b, 0, 0, appendToIdata(b, hintName(""))); },
         true,
         {"", "OpenSCManagerW", "RegDeleteKeyW", "TerminateProcess"}},
        {"thunk table runs to the end without a closing entry",
         [](Bytes& b) {
             const std::uint32_t entry = appendToIdata(b, hintName("DeleteFileW"));
             putLe32(b, descriptorAt(b, 0), appendToIdata(b, thunkTable(b, {entry})));
         },
         true,
         {"DeleteFileW", "OpenSCManagerW", "RegDeleteKeyW"}},
        {"thunk table ends in a partial thunk",
         [](Bytes& b) {
             const std::uint32_t entry = appendToIdata(b, hintName("DeleteFileW"));
             putLe32(b, descriptorAt(b, 0),
                     appendToIdata(b, thunkTable(b, {entry}) + "\x7F\x7F\x7F"));
         },
         true,
         {"DeleteFileW", "OpenSCManagerW", "RegDeleteKeyW"}},
        {"a table entered in its middle, then from its start, is read whole",
         [](Bytes& b) {
             const std::uint32_t table = le32(b, descriptorAt(b, 0));
             putLe32(b, descriptorAt(b, 0), table + (isPe32(b) ? 4 : 8));
             putLe32(b, descriptorAt(b, 1), table);
         },
         true,
         {"CreateToolhelp32Snapshot", "TerminateProcess"}},
        {"shared hint/name entry and one inside another's name",
         [](Bytes& b) {
             // "CreateToolhelp32Snapshot" + 4 bytes: hint "te", name "Toolhelp32Snapshot".
             putThunk(b, 0, 1, thunk(b, 0, 0) + 6);
             putThunk(b, 1, 1, thunk(b, 1, 0));
         },
         true,
         {"CreateToolhelp32Snapshot", "OpenSCManagerW", "Toolhelp32Snapshot"}},
        {"names up to 4096 bytes are read, longer ones skipped",
         [](Bytes& b) {
             putThunk(b, 0, 0, appendToIdata(b, hintName(std::string(4096, 'A'))));
             putThunk(b, 0, 1, appendToIdata(b, hintName(std::string(4097, 'B'))));
         },
         true,
         {std::string(4096, 'A'), "OpenSCManagerW", "RegDeleteKeyW"}},
    };
    Names wanted = capabilityNames();
    wanted.insert({"", "Toolhelp32Snapshot"});
    for (const Case& c : cases) {
        wanted.insert(c.names.begin(), c.names.end());
    }
    for (bool pe32 : {false, true}) {
        for (const Case& c : cases) {
            if ((pe32 && c.formats == Formats::Pe32PlusOnly) ||
                (!pe32 && c.formats == Formats::Pe32Only)) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (pe32 ? " (PE32)" : " (PE32+)"));
            TestImage layout;
            layout.pe32 = pe32;
            layout.imports = c.imports;
            Bytes image = buildImage(layout);
            c.edit(image);
            // dorsik's walk over the decoded layout, asked for every name any case expects
            // besides the capability names, keeps exactly this case's names.
            PeLayout decoded;
            ASSERT_TRUE(decodePeLayout(image, decoded));
            ASSERT_TRUE(getNTHeaders(decoded));
            Names kept;
            EXPECT_EQ(
                findImports(bufferReader(image), decoded, wanted, kept) != ImportWalk::NoTable,
                c.found);
            EXPECT_EQ(kept, c.names);

            // The whole-set form collects the same names without being told what to look for.
            const pe::IMAGE_NT_HEADERS64* nt = nullptr;
            ASSERT_TRUE(getNTHeaders(image, nt));
            Names names;
            EXPECT_EQ(analyzeImports(image, nt, names), c.found);
            EXPECT_EQ(names, c.names);
        }
    }
}

TEST(FindImports, ReadsNamesOnlyAsFarAsTheyMatter) {
    struct Case {
        const char* name;
        std::string (*entries)();  // the hint/name entries the one thunk table points at
        Names kept;
    };
    const Case cases[] = {
        {"whole name", [] { return hintName("TerminateProcess"); }, {"TerminateProcess"}},
        {"a wanted name followed by more letters",
         [] { return hintName("TerminateProcessEx"); },
         {}},
        {"a wanted name less its last letter", [] { return hintName("TerminateProces"); }, {}},
        {"a wanted name at the end of the raw data without its zero: the zero tail ends it",
         [] { return std::string("\x01\x00", 2) + "TerminateProcess"; },
         {"TerminateProcess"}},
        {"a name far longer than any wanted one",
         [] { return hintName("TerminateProcess" + std::string(100000, 'x')); },
         {}},
    };
    for (bool pe32 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pe32 ? " (PE32)" : " (PE32+)"));
            TestImage plan;
            plan.pe32 = pe32;
            plan.imports = {{"KERNEL32.dll", {{"Sleep"}}}};
            Bytes image = buildImage(plan);
            putThunk(image, 0, 0, appendToIdata(image, c.entries()));
            PeLayout layout;
            ASSERT_TRUE(decodePeLayout(image, layout));
            Names kept;
            EXPECT_EQ(findImports(bufferReader(image), layout, capabilityNames(), kept),
                      ImportWalk::Walked);
            EXPECT_EQ(kept, c.kept);
        }
    }
}

TEST(FindImports, SuffixesOfOneLongName) {
    // 4,096 thunks point at every suffix of one run of bytes that ends in "TerminateProcess":
    // only the one suffix that is a wanted name is kept.
    TestImage plan;
    plan.pe32 = true;
    plan.imports = {{"KERNEL32.dll", {{"Sleep"}}}};
    Bytes image = buildImage(plan);
    const std::string run = std::string(4096 - 16, 'A') + "TerminateProcess";
    const std::uint32_t entry = appendToIdata(image, hintName(run));
    std::vector<std::uint64_t> suffixes;
    for (std::uint32_t i = 0; i < run.size(); ++i) {
        suffixes.push_back(entry + i);
    }
    putLe32(image, descriptorAt(image, 0),
            appendToIdata(image, thunkTable(image, suffixes) + std::string(4, '\0')));
    PeLayout layout;
    ASSERT_TRUE(decodePeLayout(image, layout));
    Names kept;
    EXPECT_EQ(findImports(bufferReader(image), layout, capabilityNames(), kept),
              ImportWalk::Walked);
    EXPECT_EQ(kept, Names{"TerminateProcess"});
}

TEST(AnalyzeImports, AddsToTheCallersSet) {
    TestImage layout;
    layout.imports = {{"KERNEL32.dll", {{"TerminateProcess"}}}};
    const Bytes image = buildImage(layout);
    const pe::IMAGE_NT_HEADERS64* nt = nullptr;
    ASSERT_TRUE(getNTHeaders(image, nt));
    Names names = {"Earlier"};
    EXPECT_TRUE(analyzeImports(image, nt, names));
    EXPECT_EQ(names, (Names{"Earlier", "TerminateProcess"}));
}

TEST(AnalyzeImports, EveryTruncationEndsCleanly) {
    // Cut the file at every length: the walk keeps to the buffer and never reports a name that
    // the file does not hold whole.
    TestImage layout;
    layout.imports = kStandardImports;
    for (bool pe32 : {false, true}) {
        layout.pe32 = pe32;
        const Bytes full = buildImage(layout);
        for (std::size_t size = 0; size <= full.size(); ++size) {
            const Bytes image(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
            const pe::IMAGE_NT_HEADERS64* nt = nullptr;
            if (!getNTHeaders(image, nt)) {
                continue;
            }
            Names names;
            analyzeImports(image, nt, names);
            for (const std::string& name : names) {
                EXPECT_EQ(kStandardNames.count(name), 1u) << name << " at size " << size;
            }
        }
    }
}

namespace {

// Every call of the visitor in order: "I"/"D" for the table turned to, "d" a descriptor, "o" an
// ordinal, "L" a long name, otherwise the name.
struct Recorded {
    ImportWalk walk;
    std::vector<std::string> events;
};

Recorded record(const Bytes& image,
                ImportTables tables,
                std::size_t nameLimit = kMaxImportNameLength) {
    PeLayout layout;
    decodePeLayout(image, layout);
    Recorded r{ImportWalk::NoTable, {}};
    ImportVisitor visitor;
    visitor.table = [&r](ImportTable t) {
        r.events.push_back(t == ImportTable::Imports ? "I" : "D");
    };
    visitor.descriptor = [&r] { r.events.push_back("d"); };
    visitor.ordinal = [&r] { r.events.push_back("o"); };
    visitor.name = [&r](const std::string& name) { r.events.push_back(name); };
    visitor.longName = [&r] { r.events.push_back("L"); };
    r.walk = walkImports(layout, bufferReader(image), visitor, nameLimit, tables);
    return r;
}

using Events = std::vector<std::string>;

// The walk of the import table alone, names longer than `nameLimit` handed over as long names:
// it reads to the end of the table and calls the visitor with `expected`, in order.
void expectWalk(const Bytes& image, std::size_t nameLimit, const Events& expected) {
    const Recorded r = record(image, ImportTables::ImportsOnly, nameLimit);
    EXPECT_EQ(r.walk, ImportWalk::Walked);
    EXPECT_EQ(r.events, expected);
}

// expectWalk once descriptor 0 reads its names from `values`: a lookup table appended to the
// file, closed by `closing` zero bytes.
void expectWalkOf(Bytes image,
                  const std::vector<std::uint64_t>& values,
                  std::size_t closing,
                  std::size_t nameLimit,
                  const Events& expected) {
    putLe32(image, descriptorAt(image, 0),
            appendToIdata(image, thunkTable(image, values) + std::string(closing, '\0')));
    expectWalk(image, nameLimit, expected);
}

// File offset of the ImgDelayDescr `index` (".didat" is the last section when there is one).
std::size_t delayDescriptorAt(const Bytes& image, int index) {
    return idataOf(image).raw + static_cast<std::size_t>(index) * 32;
}

}  // namespace

TEST(WalkImports, DelayImportTable) {
    const TestImport kernel = {"KERNEL32.dll", {{"Sleep"}, {"", true, 7}}};
    const TestImport advapi = {"ADVAPI32.dll", {{"OpenSCManagerW"}, {"", true, 9}}};
    const TestImport user = {"USER32.dll", {{"MessageBoxW"}}};
    struct Case {
        const char* name;
        bool pe32;
        std::uint64_t imageBase;
        bool virtualAddresses;
        std::vector<TestImport> imports;
        std::vector<TestImport> delayed;
        void (*edit)(Bytes&);
        ImportWalk both;
        Events bothEvents;
        ImportWalk importsOnly;
    };
    const auto none = [](Bytes&) {};
    const Case cases[] = {
        {"the import table, then the delay-import table",
         false,
         0x140000000,
         false,
         {kernel},
         {advapi, user},
         none,
         ImportWalk::Walked,
         Events{"I", "d", "Sleep", "o", "D", "d", "OpenSCManagerW", "o", "d", "MessageBoxW"},
         ImportWalk::Walked},
        {"PE32",
         true,
         0x400000,
         false,
         {kernel},
         {advapi},
         none,
         ImportWalk::Walked,
         Events{"I", "d", "Sleep", "o", "D", "d", "OpenSCManagerW", "o"},
         ImportWalk::Walked},
        {"a delay-import table alone",
         false,
         0,
         false,
         {},
         {user},
         none,
         ImportWalk::Walked,
         Events{"D", "d", "MessageBoxW"},
         ImportWalk::NoTable},
        {"virtual addresses (Attributes 0), PE32+",
         false,
         0x400000,
         true,
         {},
         {advapi, user},
         none,
         ImportWalk::Walked,
         Events{"D", "d", "OpenSCManagerW", "o", "d", "MessageBoxW"},
         ImportWalk::NoTable},
        {"virtual addresses above 4 GiB do not fit the records' 32-bit fields",
         false,
         0x140000000,
         true,
         {},
         {advapi, user},
         none,
         ImportWalk::Walked,
         Events{"D", "d", "d"},
         ImportWalk::NoTable},
        {"virtual addresses (Attributes 0), PE32",
         true,
         0x400000,
         true,
         {},
         {advapi, user},
         none,
         ImportWalk::Walked,
         Events{"D", "d", "OpenSCManagerW", "o", "d", "MessageBoxW"},
         ImportWalk::NoTable},
        {"virtual addresses with Attributes 1 read as RVAs reach nothing",
         false,
         0x140000000,
         true,
         {},
         {user},
         [](Bytes& b) { putLe32(b, delayDescriptorAt(b, 0), 1); },
         ImportWalk::Walked,
         Events{"D", "d"},
         ImportWalk::NoTable},
        {"virtual addresses below ImageBase reach nothing",
         true,
         0x400000,
         true,
         {},
         {user},
         [](Bytes& b) { putLe32(b, optionalHeaderAt(b) + 28, 0x500000); },
         ImportWalk::Walked,
         Events{"D", "d"},
         ImportWalk::NoTable},
        {"DllNameRVA 0 ends the table",
         false,
         0,
         false,
         {},
         {advapi, user},
         [](Bytes& b) { putLe32(b, delayDescriptorAt(b, 1) + 4, 0); },
         ImportWalk::Walked,
         Events{"D", "d", "OpenSCManagerW", "o"},
         ImportWalk::NoTable},
        {"a record without a name table is passed over",
         false,
         0,
         false,
         {},
         {advapi, user},
         [](Bytes& b) { putLe32(b, delayDescriptorAt(b, 0) + 16, 0); },
         ImportWalk::Walked,
         Events{"D", "d", "d", "MessageBoxW"},
         ImportWalk::NoTable},
        {"a name table outside the file is passed over",
         false,
         0,
         false,
         {},
         {advapi, user},
         [](Bytes& b) { putLe32(b, delayDescriptorAt(b, 0) + 16, 0x70000); },
         ImportWalk::Walked,
         Events{"D", "d", "d", "MessageBoxW"},
         ImportWalk::NoTable},
        {"the address table is never read for names",
         false,
         0,
         false,
         {},
         {user},
         [](Bytes& b) {
             putLe32(b, delayDescriptorAt(b, 0) + 12, le32(b, delayDescriptorAt(b, 0) + 16));
             putLe32(b, delayDescriptorAt(b, 0) + 16, 0);
         },
         ImportWalk::Walked,
         Events{"D", "d"},
         ImportWalk::NoTable},
        // NumberOfRvaAndSizes 13 (optional-header offset 108) leaves out entry 13: the loader
        // binds the import table, and the program's delay-load helper still finds its own
        // descriptors, so both tables are read.
        {"a count that leaves the delay entry out",
         false,
         0,
         false,
         {kernel},
         {user},
         [](Bytes& b) { putLe32(b, optionalHeaderAt(b) + 108, 13); },
         ImportWalk::Walked,
         Events{"I", "d", "Sleep", "o", "D", "d", "MessageBoxW"},
         ImportWalk::Walked},
        {"a count of 0: the delay-import table alone",
         false,
         0,
         false,
         {kernel},
         {user},
         [](Bytes& b) { putLe32(b, optionalHeaderAt(b) + 108, 0); },
         ImportWalk::Walked,
         Events{"D", "d", "MessageBoxW"},
         ImportWalk::NoTable},
        {"a delay directory that does not translate",
         false,
         0,
         false,
         {kernel},
         {user},
         [](Bytes& b) { putLe32(b, dataDirectoryAt(b, 13), 0x70000); },
         ImportWalk::Walked,
         Events{"I", "d", "Sleep", "o"},
         ImportWalk::Walked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage plan;
        plan.pe32 = c.pe32;
        plan.ImageBase = c.imageBase;
        plan.delayVirtualAddresses = c.virtualAddresses;
        plan.imports = c.imports;
        plan.delayImports = c.delayed;
        Bytes image = buildImage(plan);
        c.edit(image);
        const Recorded both = record(image, ImportTables::Both);
        EXPECT_EQ(both.walk, c.both);
        EXPECT_EQ(both.events, c.bothEvents);
        const Recorded only = record(image, ImportTables::ImportsOnly);
        EXPECT_EQ(only.walk, c.importsOnly);
        // The import table alone gives what the walk over both gives before it turns to "D".
        Events before;
        for (const std::string& e : both.events) {
            if (e == "D") {
                break;
            }
            before.push_back(e);
        }
        EXPECT_EQ(only.events, before);
    }
}

TEST(WalkImports, TablesThatJumpBetweenFarNames) {
    // Descriptor k of 64 reads the shared table from its thunk k on; thunk i leads to name
    // i % 2 (or, with one name, to that name): counted here from the layout alone.
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::size_t nameLimit;
    };
    const Case cases[] = {
        {"two names 64 KiB apart, alternating",
         {"TerminateProcess", "CreateToolhelp32Snapshot"},
         kMaxImportNameLength},
        {"one 8 KiB name shared by every thunk, past the caller's limit",
         {std::string(8192, 'A')},
         64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CostlyImports costly;
        costly.plain = {"DeleteFileA"};
        costly.names = c.names;
        costly.descriptors = 64;
        const Bytes image = costlyImportImage(costly);
        std::map<std::string, std::size_t> expected = {
            {"I", 1}, {"d", costly.descriptors + 1}, {"DeleteFileA", 1}};
        for (std::uint32_t k = 0; k < costly.descriptors; ++k) {
            for (std::uint32_t i = k; i < costly.thunks; ++i) {
                const std::string& name = c.names[i % c.names.size()];
                ++expected[name.size() > c.nameLimit ? "L" : name];
            }
        }
        PeLayout layout;
        ASSERT_TRUE(decodePeLayout(image, layout));
        std::map<std::string, std::size_t> seen;
        ImportVisitor visitor;
        visitor.table = [&seen](ImportTable) { ++seen["I"]; };
        visitor.descriptor = [&seen] { ++seen["d"]; };
        visitor.name = [&seen](const std::string& name) { ++seen[name]; };
        visitor.longName = [&seen] { ++seen["L"]; };
        EXPECT_EQ(walkImports(layout, bufferReader(image), visitor, c.nameLimit),
                  ImportWalk::Walked);
        EXPECT_EQ(seen, expected);
    }
    // Past 2^22 descriptors and thunks the walk stops and says so, after handing over every
    // name it read: the first descriptor and its closing thunk, then descriptor k, its thunks
    // k to 16,383 and its closing thunk, for k = 0, 1, ... until 2^22 entries are read.
    CostlyImports bound;
    bound.names = {"Sleep"};
    bound.thunks = 16384;
    bound.descriptors = 1024;
    std::size_t read = 2;
    std::size_t sleeps = 0;
    const auto take = [&read] { return read < kMaxImportEntries && ++read > 0; };
    for (std::uint32_t k = 0, room = 1; room != 0; ++k) {
        room = take() ? 1 : 0;  // descriptor k
        for (std::uint32_t i = k; room != 0 && i < bound.thunks; ++i) {
            room = take() ? 1 : 0;
            sleeps += room;
        }
        room = room != 0 && take() ? 1 : 0;  // its closing thunk
    }
    const Recorded stopped = record(costlyImportImage(bound), ImportTables::Both, 24);
    EXPECT_EQ(stopped.walk, ImportWalk::TooLarge);
    EXPECT_EQ(
        static_cast<std::size_t>(std::count(stopped.events.begin(), stopped.events.end(), "Sleep")),
        sleeps);
}

TEST(WalkImports, ThunksIntoSharedBytes) {
    // One table's thunks lead into the same bytes in any order: at a name, into its middle (a
    // suffix is a name of its own), at its terminating zero (an empty name), twice to one entry,
    // between ordinals. With a limit of 24, a name of 25 letters or more is a long name. Each
    // thunk is an offset into kText (the entry whose name starts there) or kOrdinal; the answers
    // follow from kText alone.
    const std::string kText = "abcdefghijklmnopqrstuvwxyz0123";  // 30 letters, then a zero
    constexpr std::int64_t kOrdinal = -1;
    struct Case {
        const char* name;
        std::vector<std::int64_t> thunks;
        Events events;
    };
    const std::string from6 = kText.substr(6);  // 24 letters: the longest name kept
    const Case cases[] = {
        {"suffixes from the last to the first",
         {29, 12, 6, 5, 0},
         {"3", kText.substr(12), from6, "L", "L"}},
        {"suffixes from the first to the last",
         {0, 5, 6, 12, 29},
         {"L", "L", from6, kText.substr(12), "3"}},
        {"the terminating zero, repeats and ordinals in between",
         {30, kOrdinal, 6, 6, 0, kOrdinal, 30, 29},
         {"", "o", from6, from6, "L", "o", "", "3"}},
        {"every suffix, in a shuffled order",
         {17, 3, 28, 9,  21, 1,  14, 25, 7,  30, 11, 19, 0,  23, 5, 27,
          16, 2, 12, 26, 8,  20, 4,  15, 29, 10, 24, 6,  18, 22, 13},
         {}},
    };
    // A file past kScatteredImportFile (an overlay makes it one) has its names looked up in the
    // order of their addresses, a smaller one in thunk order: the answers are the same.
    for (bool large : {false, true}) {
        for (bool pe32 : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (pe32 ? " (PE32)" : " (PE32+)") +
                             (large ? ", large file" : ""));
                TestImage plan;
                plan.pe32 = pe32;
                plan.imports = {{"KERNEL32.dll", {{"Sleep"}}}};
                Bytes image = buildImage(plan);
                const std::uint32_t entry = appendToIdata(image, hintName(kText));
                if (large) {
                    image.resize(kScatteredImportFile + 1);
                }
                std::vector<std::uint64_t> values;
                Events expected = {"I", "d"};
                for (const std::int64_t t : c.thunks) {
                    values.push_back(t == kOrdinal ? (pe32 ? 0x80000001u : 0x8000000000000001u)
                                                   : entry + static_cast<std::uint64_t>(t));
                    if (c.events.empty()) {
                        const auto k = static_cast<std::size_t>(t);
                        expected.push_back(kText.size() - k > 24 ? "L" : kText.substr(k));
                    }
                }
                expected.insert(expected.end(), c.events.begin(), c.events.end());
                expectWalkOf(image, values, 8, 24, expected);
            }
        }
    }
}

TEST(WalkImports, NamesThatRunOutOfTheFile) {
    // The last bytes of the file are letters without a zero, and ".idata" claims 0x200 bytes
    // more than the file holds: those are unmapped, so a name that reaches them has no end and
    // no loader finds it. With a limit of 4, a name whose first 5 bytes are letters is long
    // before it gets there. Thunk k leads to the entry whose name starts at letter k.
    const std::string kLetters = "abcdefgh";
    struct Case {
        const char* name;
        std::vector<std::uint32_t> thunks;
        Events events;
    };
    const Case cases[] = {
        {"long before the end, then cut by it", {0, 3, 4, 7}, {"L", "L"}},
        {"cut by the end, then long before it", {7, 4, 3, 0}, {"L", "L"}},
        {"one entry three times", {5, 5, 5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage plan;
        plan.imports = {{"KERNEL32.dll", {{"Sleep"}}}};
        Bytes image = buildImage(plan);
        std::vector<std::uint64_t> values;
        const std::uint32_t table =
            appendToIdata(image, std::string(8 * (c.thunks.size() + 1), '\0'));
        const std::uint32_t entry = appendToIdata(image, std::string("\x01\x00", 2) + kLetters);
        for (std::uint32_t k : c.thunks) {
            values.push_back(entry + k);
        }
        putBytes(image, offsetOf(image, table), thunkTable(image, values));
        putLe32(image, descriptorAt(image, 0), table);
        const Idata d = idataOf(image);
        const std::uint32_t claimed = static_cast<std::uint32_t>(image.size()) - d.raw + 0x200;
        putLe32(image, d.header + 8, claimed);
        putLe32(image, d.header + 16, claimed);
        Events expected = {"I", "d"};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        expectWalk(image, 4, expected);
    }
}

TEST(WalkImports, LongTablesKeepTheOrderOfTheirThunks) {
    // 40,000 thunks, every seventh an ordinal, the others leading to 1,000 names in an order
    // that jumps back and forth: the calls come in the order of the thunks.
    constexpr std::uint32_t kThunks = 40000;
    constexpr std::uint32_t kNames = 1000;
    TestImage plan;
    plan.pe32 = true;
    plan.imports = {{"KERNEL32.dll", {{"Sleep"}}}};
    Bytes image = buildImage(plan);
    std::vector<std::uint32_t> entries;
    for (std::uint32_t n = 0; n < kNames; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "N%03u", static_cast<unsigned>(n));
        entries.push_back(appendToIdata(image, hintName(name)));
    }
    std::vector<std::uint64_t> values;
    Events expected = {"I", "d"};
    for (std::uint32_t i = 0; i < kThunks; ++i) {
        if (i % 7 == 3) {
            values.push_back(0x80000000u | i);
            expected.push_back("o");
            continue;
        }
        const std::uint32_t n = (i * 7919u) % kNames;
        values.push_back(entries[n]);
        char name[8];
        std::snprintf(name, sizeof name, "N%03u", static_cast<unsigned>(n));
        expected.push_back(name);
    }
    expectWalkOf(image, values, 4, 24, expected);
}

TEST(WalkImports, NamesAllOverAFileLargerThanTheReadCache) {
    // 2^22 - 16 thunks, each to a name of its own in an order that jumps across 48 MiB: the
    // file (64 MiB and a little more) outgrows the blocks kept, so blocks are dropped and read
    // again, and every name must still come out whole and in thunk order.
    constexpr std::uint32_t kThunks = (std::uint32_t{1} << 22) - 16;
    const Bytes image = scatteredImportImage(kThunks);
    ASSERT_GT(image.size(), kImportReadCache);
    PeLayout layout;
    ASSERT_TRUE(decodePeLayout(image, layout));
    std::uint32_t next = 0;
    std::uint32_t wrong = 0;
    ImportVisitor visitor;
    visitor.name = [&](const std::string& name) {
        char want[16];
        std::snprintf(want, sizeof want, "F%06x", static_cast<unsigned>(next));
        wrong += name == want ? 0u : 1u;
        ++next;
    };
    EXPECT_EQ(walkImports(layout, bufferReader(image), visitor, 24), ImportWalk::Walked);
    EXPECT_EQ(next, kThunks);
    EXPECT_EQ(wrong, 0u);
}
