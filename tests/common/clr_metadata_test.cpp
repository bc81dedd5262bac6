#include "clr_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clr_builder.h"
#include "clr_reference.h"
#include "file_stream.h"
#include "pe_builder.h"
#include "pe_reference.h"

namespace {

std::string show(const PlatformCall& call) {
    return call.module + "!" + call.name + "|" + call.suffixed;
}

std::string show(const MemberReference& member) {
    return member.typeNamespace + "." + member.typeName + "::" + member.member;
}

std::vector<std::string> calls(const ManagedImports& read) {
    std::vector<std::string> out;
    for (const PlatformCall& call : read.platformCalls) {
        out.push_back(show(call));
    }
    return out;
}

std::vector<std::string> members(const ManagedImports& read) {
    std::vector<std::string> out;
    for (const MemberReference& member : read.members) {
        out.push_back(show(member));
    }
    return out;
}

// A small assembly: a framework type with two members, a platform call.
ClrBuilder smallAssembly() {
    ClrBuilder b;
    const std::uint32_t process = b.typeRef("System.Diagnostics", "Process");
    b.memberRef(typeRefParent(process), "GetProcesses");
    b.memberRef(typeRefParent(process), "Kill");
    const std::uint32_t kernel32 = b.moduleRef("kernel32.dll");
    b.implMap(0x0001, forwardedMethod(1), "TerminateProcess", kernel32);
    b.methodDef("TerminateProcess");
    return b;
}

ManagedImports readImage(const Bytes& image) {
    // The answer through positioned reads must be the whole-buffer answer too.
    PeLayout layout;
    decodePeLayout(image, layout);
    std::uint64_t bytesRead = 0;
    const ReadAt reader = bufferReader(image);
    const ReadAt counting = [&](std::uint64_t at, std::uint8_t* out, std::size_t count) {
        const std::size_t n = reader(at, out, count);
        bytesRead += n;
        return n;
    };
    ManagedImports read = readManagedImports(layout, counting);
    EXPECT_LE(bytesRead, image.size());
    return read;
}

}  // namespace

TEST(ClrMetadata, ResolvesRowsOfEveryKind) {
    ClrBuilder b;
    const std::uint32_t process = b.typeRef("System.Diagnostics", "Process");
    const std::uint32_t file = b.typeRef("System.IO", "File");
    // A type nested in Process: ResolutionScope names its enclosing TypeRef; the namespace it
    // writes is not its own.
    const std::uint32_t nested = b.typeRef("System.IO", "File", nestedScope(process));
    b.memberRef(typeRefParent(process), "Kill");
    b.memberRef(typeRefParent(file), "Delete");
    b.memberRef(typeRefParent(nested), "Delete");
    b.memberRef(2 << 3 | 0, "OwnMethod");        // a TypeDef parent
    b.memberRef(1 << 3 | 4, "Add");              // a TypeSpec parent
    b.memberRef(typeRefParent(9), "PastTypes");  // a TypeRef row that does not exist
    b.memberRef(typeRefParent(0), "NoType");     // row 0: the null index
    const std::uint32_t kernel32 = b.moduleRef("kernel32.dll");
    const std::uint32_t advapi32 = b.moduleRef("ADVAPI32");
    const std::uint32_t open = b.methodDef("OpenSCManager");
    const std::uint32_t kill = b.methodDef("Kill");
    // PInvokeAttributes: NoMangle 1; CharSet NotSpec 0, Ansi 2, Unicode 4, Auto 6.
    b.implMap(0x0001, forwardedMethod(kill), "TerminateProcess", kernel32);
    b.implMap(0x0000, forwardedMethod(kill), "DeleteFile", kernel32);
    b.implMap(0x0002, forwardedMethod(kill), "MoveFile", kernel32);
    b.implMap(0x0004, forwardedMethod(kill), "RegDeleteKey", advapi32);
    b.implMap(0x0006, forwardedMethod(kill), "RegDeleteValue", advapi32);
    b.implMap(0x0005, forwardedMethod(kill), "OpenServiceW", advapi32);
    // No ImportName: the method's own name is the entry point.
    b.implMap(0x0004, forwardedMethod(open), "", advapi32);

    const ManagedImports read = readImage(buildClrImage(b.metadata()).image);
    ASSERT_EQ(read.status, ClrRead::Read) << read.reason;
    EXPECT_EQ(calls(read), (std::vector<std::string>{
                               "kernel32.dll!TerminateProcess|",
                               "kernel32.dll!DeleteFile|DeleteFileA",
                               "kernel32.dll!MoveFile|MoveFileA",
                               "ADVAPI32!RegDeleteKey|RegDeleteKeyW",
                               "ADVAPI32!RegDeleteValue|RegDeleteValueW",
                               "ADVAPI32!OpenServiceW|",
                               "ADVAPI32!OpenSCManager|OpenSCManagerW",
                           }));
    EXPECT_EQ(members(read), (std::vector<std::string>{
                                 "System.Diagnostics.Process::Kill",
                                 "System.IO.File::Delete",
                                 ".File::Delete",
                                 ".::OwnMethod",
                                 ".::Add",
                                 ".::PastTypes",
                                 ".::NoType",
                             }));
    EXPECT_EQ(read.skippedRows, 0u);
    EXPECT_FALSE(read.wmiProcessClass);
}

// Rows whose indexes or names lead nowhere are skipped; the rows after them still count.
TEST(ClrMetadata, SkipsRowsThatDoNotResolve) {
    ClrBuilder b;
    const std::uint32_t process = b.typeRef("System.Diagnostics", "Process");
    const std::uint32_t broken = b.typeRef("System.IO", "File");
    const std::uint32_t kernel32 = b.moduleRef("kernel32.dll");
    const std::uint32_t method = b.methodDef("Kill");
    b.memberRef(typeRefParent(process), "GetProcesses");
    b.row(clr_table::MemberRef, {typeRefParent(process), 0xFFFF, 0});  // name past #Strings
    b.row(clr_table::TypeRef, {assemblyRefScope(1), 0xFFFF, 0});       // row 3: no name
    b.memberRef(typeRefParent(3), "Delete");
    b.memberRef(typeRefParent(broken), "Delete");
    b.implMap(0, forwardedMethod(method), "TerminateProcess", 0);         // ImportScope 0
    b.implMap(0, forwardedMethod(method), "TerminateProcess", 2);         // past ModuleRef
    b.implMap(0, forwardedMethod(method), "", kernel32);                  // empty: Kill
    b.implMap(0, forwardedMethod(7), "", kernel32);                       // past MethodDef
    b.implMap(0, 1 << 1 | 0, "", kernel32);                               // a Field
    b.implMap(0, forwardedMethod(method), "TerminateProcess", kernel32);  // fine

    const ManagedImports read = readImage(buildClrImage(b.metadata()).image);
    ASSERT_EQ(read.status, ClrRead::Read) << read.reason;
    EXPECT_EQ(calls(read), (std::vector<std::string>{"kernel32.dll!Kill|KillA",
                                                     "kernel32.dll!TerminateProcess|"
                                                     "TerminateProcessA"}));
    EXPECT_EQ(members(read), (std::vector<std::string>{"System.Diagnostics.Process::GetProcesses",
                                                       "System.IO.File::Delete"}));
    EXPECT_EQ(read.skippedRows, 6u);
}

// Column widths decide where every later table starts: each row makes one width 4 bytes, by
// the smallest row count that does it, and one row stops one short of it.
TEST(ClrMetadata, ColumnWidthsFollowRowCounts) {
    struct Case {
        const char* name;
        void (*grow)(ClrBuilder&);
    };
    const Case cases[] = {
        {"2-byte columns", [](ClrBuilder&) {}},
        {"wide #Strings", [](ClrBuilder& b) { b.heapSizes = 0x01; }},
        {"wide #GUID and #Blob, extra data", [](ClrBuilder& b) { b.heapSizes = 0x46; }},
        {"uncompressed stream name", [](ClrBuilder& b) { b.tableStreamName = "#-"; }},
        // MemberRefParent has 3 tag bits: 4 bytes from 2^13 rows of a table it names.
        {"TypeSpec 8191", [](ClrBuilder& b) { b.zeroRows(clr_table::TypeSpec, 8191); }},
        {"TypeSpec 8192", [](ClrBuilder& b) { b.zeroRows(clr_table::TypeSpec, 8192); }},
        // HasCustomAttribute (5 tag bits) names tables after ImplMap too: its width moves
        // ModuleRef and ImplMap, which follow CustomAttribute.
        {"GenericParam 2048",
         [](ClrBuilder& b) {
             b.zeroRows(clr_table::CustomAttribute, 3);
             b.zeroRows(0x2A, 2048);
         }},
        {"GenericParam 2047",
         [](ClrBuilder& b) {
             b.zeroRows(clr_table::CustomAttribute, 3);
             b.zeroRows(0x2A, 2047);
         }},
        // MemberForwarded (1 tag bit): 4 bytes from 2^15 fields.
        {"Field 32768", [](ClrBuilder& b) { b.zeroRows(clr_table::Field, 32768); }},
        // ResolutionScope (2 tag bits): 4 bytes from 2^14 assembly references.
        {"AssemblyRef 16384", [](ClrBuilder& b) { b.zeroRows(clr_table::AssemblyRef, 16384); }},
        // A simple index: 4 bytes from 2^16 rows.
        {"ModuleRef 65536", [](ClrBuilder& b) { b.zeroRows(clr_table::ModuleRef, 65536 - 1); }},
        {"MethodDef 65536, TypeDef rows",
         [](ClrBuilder& b) {
             b.zeroRows(clr_table::MethodDef, 65536);
             b.zeroRows(clr_table::TypeDef, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClrBuilder b = smallAssembly();
        c.grow(b);
        for (bool pe32 : {false, true}) {
            const Bytes image = buildClrImage(b.metadata(), pe32).image;
            const ManagedImports read = readImage(image);
            ASSERT_EQ(read.status, ClrRead::Read) << read.reason;
            EXPECT_EQ(members(read),
                      (std::vector<std::string>{"System.Diagnostics.Process::GetProcesses",
                                                "System.Diagnostics.Process::Kill"}));
            // The zero rows of ModuleRef come after the named one: row 1 stays kernel32.dll.
            EXPECT_EQ(calls(read), (std::vector<std::string>{"kernel32.dll!TerminateProcess|"}));
            bool answered = false;
            const ManagedImports reference = referenceManagedImports(image, answered);
            ASSERT_TRUE(answered);
            EXPECT_EQ(members(reference), members(read));
            EXPECT_EQ(calls(reference), calls(read));
        }
    }
}

// Metadata the runtime could not load, and images that are not managed at all.
TEST(ClrMetadata, HostileHeadersAndStreams) {
    struct Case {
        const char* name;
        void (*edit)(ClrImage&);
        ClrRead status;
        const char* reason;
    };
    const Case cases[] = {
        {"well-formed", [](ClrImage&) {}, ClrRead::Read, ""},
        {"directory 14 not declared",
         [](ClrImage& m) { putLe32(m.image, optionalHeaderAt(m.image) + 108, 14); },
         ClrRead::NotManaged, ""},
        {"directory 14 declared, 15 entries",
         [](ClrImage& m) { putLe32(m.image, optionalHeaderAt(m.image) + 108, 15); }, ClrRead::Read,
         ""},
        {"directory 14 empty",
         [](ClrImage& m) { putLe32(m.image, dataDirectoryAt(m.image, 14), 0); },
         ClrRead::NotManaged, ""},
        {"CLI header outside every section",
         [](ClrImage& m) { putLe32(m.image, dataDirectoryAt(m.image, 14), 0x80000); },
         ClrRead::Unreadable, "CLI header not mapped"},
        {"no metadata", [](ClrImage& m) { putLe32(m.image, m.cliHeaderAt + 8, 0); },
         ClrRead::Unreadable, "no metadata"},
        {"metadata larger than the file",
         [](ClrImage& m) {
             putLe32(m.image, m.cliHeaderAt + 12, static_cast<std::uint32_t>(m.image.size() + 1));
         },
         ClrRead::Unreadable, "metadata larger than the file"},
        {"metadata runs past its section",
         [](ClrImage& m) {
             putLe32(m.image, m.cliHeaderAt + 12, le32(m.image, m.cliHeaderAt + 12) + 0x1000);
             m.image.resize(m.image.size() + 0x2000);
         },
         ClrRead::Unreadable, "metadata not mapped"},
        {"bad signature", [](ClrImage& m) { m.image[m.metadataAt] = 'C'; }, ClrRead::Unreadable,
         "no metadata root signature"},
        {"version length past the metadata",
         [](ClrImage& m) { putLe32(m.image, m.metadataAt + 12, 0xFFFFFFF0); }, ClrRead::Unreadable,
         "metadata root ends early"},
        {"more streams than headers",
         [](ClrImage& m) {
             const std::uint32_t count = m.metadataAt + 16 + le32(m.image, m.metadataAt + 12) + 2;
             putLe16(m.image, count, 0xFFFF);
         },
         ClrRead::Unreadable, nullptr},
        {"stream name of 32 bytes",
         [](ClrImage& m) {
             const std::uint32_t at = streamHeaderAt(m, 4) + 8;  // "#Blob", the last header
             putBytes(m.image, at, std::string(32, 'x'));
         },
         ClrRead::Unreadable, "stream name not terminated"},
        {"stream past the metadata",
         [](ClrImage& m) { putLe32(m.image, streamHeaderAt(m, 1) + 4, 0x100000); },
         ClrRead::Unreadable, "stream past the metadata"},
        {"offset plus size wraps",
         [](ClrImage& m) {
             putLe32(m.image, streamHeaderAt(m, 1), 0xFFFFFFF0);
             putLe32(m.image, streamHeaderAt(m, 1) + 4, 0x20);
         },
         ClrRead::Unreadable, "stream past the metadata"},
        {"no table stream", [](ClrImage& m) { m.image[streamHeaderAt(m, 0) + 9] = '#'; },
         ClrRead::Unreadable, "no table stream"},
        {"table stream of 23 bytes",
         [](ClrImage& m) { putLe32(m.image, streamHeaderAt(m, 0) + 4, 23); }, ClrRead::Unreadable,
         "table stream too short"},
        {"row counts past the stream",
         [](ClrImage& m) { putLe32(m.image, streamHeaderAt(m, 0) + 4, 24 + 4 * 3); },
         ClrRead::Unreadable, "row counts past the table stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClrImage built = buildClrImage(smallAssembly().metadata());
        c.edit(built);
        const ManagedImports read = readImage(built.image);
        EXPECT_EQ(read.status, c.status);
        if (c.reason != nullptr) {
            EXPECT_EQ(read.reason, c.reason);
        }
        bool answered = false;
        const ManagedImports reference = referenceManagedImports(built.image, answered);
        if (answered) {
            EXPECT_EQ(reference.status, read.status);
        }
    }
}

// A later stream of the same name replaces an earlier one: here an empty #Strings after the
// real one, so no name resolves.
TEST(ClrMetadata, LaterStreamOfTheSameNameWins) {
    const ClrBuilder b = smallAssembly();
    std::vector<ClrStream> streams = b.streams();
    streams.push_back({"#Strings", {0, 0, 0, 0}});
    const ManagedImports read = readImage(buildClrImage(b.metadata(streams)).image);
    ASSERT_EQ(read.status, ClrRead::Read);
    EXPECT_TRUE(read.members.empty());
    EXPECT_TRUE(read.platformCalls.empty());
    EXPECT_EQ(read.skippedRows, 3u);
}

// Row counts the stream cannot hold are refused before any row is read, however large.
TEST(ClrMetadata, RowCountsPastTheStream) {
    struct Case {
        const char* name;
        int table;
        std::uint32_t rows;
    };
    const Case cases[] = {
        {"one MemberRef row more", clr_table::MemberRef, 3},
        {"ImplMap, the last table read, one row more", clr_table::ImplMap, 2},
        {"2^24 StandAloneSig rows", clr_table::StandAloneSig, 1u << 24},
        {"2^24 TypeRef rows", clr_table::TypeRef, 1u << 24},
        {"2^32 - 1 MethodDef rows", clr_table::MethodDef, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClrBuilder b = smallAssembly();
        b.declaredRows[c.table] = c.rows;
        const ManagedImports read = readImage(buildClrImage(b.metadata()).image);
        EXPECT_EQ(read.status, ClrRead::Unreadable);
        EXPECT_EQ(read.reason, "tables run past the table stream");
    }
    // Every table at 2^32 - 1 rows: the sum of the sizes must not wrap.
    ClrBuilder b = smallAssembly();
    for (int t = 0; t <= clr_table::ImplMap; ++t) {
        b.declaredRows[t] = 0xFFFFFFFF;
    }
    b.heapSizes = 0x07;
    const ManagedImports read = readImage(buildClrImage(b.metadata()).image);
    EXPECT_EQ(read.status, ClrRead::Unreadable);
    // Tables after ImplMap are not read: they may run past the stream.
    ClrBuilder after = smallAssembly();
    after.declaredRows[clr_table::AssemblyRef] = 1000;
    EXPECT_EQ(readImage(buildClrImage(after.metadata()).image).status, ClrRead::Read);
}

// A #Strings heap that ends early: a name whose zero lies past the heap is no name.
TEST(ClrMetadata, HeapThatEndsEarly) {
    ClrBuilder b;
    const std::uint32_t process = b.typeRef("System.Diagnostics", "Process");
    b.memberRef(typeRefParent(process), "Kill");
    b.memberRef(typeRefParent(process), "GetProcessesByName");  // the heap's last name
    std::vector<ClrStream> streams = b.streams();
    Bytes& strings = streams[1].bytes;
    while (strings.back() == 0) {
        strings.pop_back();  // the padding and the last zero
    }
    const ManagedImports cut = readImage(buildClrImage(b.metadata(streams)).image);
    ASSERT_EQ(cut.status, ClrRead::Read);
    EXPECT_EQ(members(cut), (std::vector<std::string>{"System.Diagnostics.Process::Kill"}));
    EXPECT_EQ(cut.skippedRows, 1u);
    // With its zero, the last name is whole.
    strings.push_back(0);
    EXPECT_EQ(readImage(buildClrImage(b.metadata(streams)).image).members.size(), 2u);
}

// Names up to kMaxClrNameLength bytes are read; longer ones are no name.
TEST(ClrMetadata, NameLengthLimit) {
    for (std::size_t length : {kMaxClrNameLength, kMaxClrNameLength + 1}) {
        SCOPED_TRACE(length);
        ClrBuilder b;
        const std::uint32_t process = b.typeRef("System.Diagnostics", "Process");
        b.memberRef(typeRefParent(process), std::string(length, 'K'));
        const ManagedImports read = readImage(buildClrImage(b.metadata()).image);
        EXPECT_EQ(read.members.size(), length <= kMaxClrNameLength ? 1u : 0u);
    }
}

// The user-string heap names the WMI class as a whole word, in any letter case.
TEST(ClrMetadata, WmiProcessClassInUserStrings) {
    struct Case {
        std::u16string text;
        bool found;
    };
    const Case cases[] = {
        {u"SELECT * FROM Win32_Process", true},
        {u"select name from WIN32_PROCESS where name='x'", true},
        {u"Win32_Process", true},
        {u"Win32_ProcessStartup", false},
        {u"MyWin32_Process", false},
        {u"Win32_Proces", false},
        {u"Win32_Service", false},
        {u"\u0157Win32_Process", true},  // a non-ASCII unit before the name is no letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        ClrBuilder b = smallAssembly();
        b.userString(u"first");
        b.userString(c.text);
        const ManagedImports read = readImage(buildClrImage(b.metadata()).image);
        ASSERT_EQ(read.status, ClrRead::Read);
        EXPECT_EQ(read.wmiProcessClass, c.found);
    }
    // At an odd offset of the heap, where ldstr may point as well.
    ClrBuilder b = smallAssembly();
    std::vector<ClrStream> streams = b.streams();
    const std::u16string text = u"Win32_Process";
    Bytes& heap = streams[2].bytes;
    heap = {0, 0, 0};
    for (char16_t unit : text) {
        heap.push_back(static_cast<std::uint8_t>(unit));
        heap.push_back(0);
    }
    heap.push_back(0);
    EXPECT_TRUE(readImage(buildClrImage(b.metadata(streams)).image).wmiProcessClass);
}

// The user strings that may name a type or member are kept in heap order; other text is not.
// A 200-unit name takes the two-byte length form (401 bytes).
TEST(ClrMetadata, UserStringsThatMayNameMembers) {
    const std::u16string longName(200, u'A');
    ClrBuilder b = smallAssembly();
    for (const std::u16string& text :
         {std::u16string(u"System.Diagnostics.Process, System, Version=4.0.0.0"),
          std::u16string(u"Kill"), std::u16string(u"SELECT * FROM x"), std::u16string(u"Caf\u00e9"),
          std::u16string(u"List`1+Node"), longName}) {
        b.userString(text);
    }
    const ManagedImports read = readImage(buildClrImage(b.metadata()).image);
    ASSERT_EQ(read.status, ClrRead::Read);
    const std::vector<std::string> expected = {
        "System.Diagnostics.Process, System, Version=4.0.0.0", "Kill", "List`1+Node",
        std::string(200, 'A')};
    EXPECT_EQ(read.userStrings, expected);

    // Hand-made heaps: the walk stops at an entry that runs past the heap or has no valid
    // length form, keeping what came before.
    struct Case {
        const char* name;
        Bytes heap;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"two entries", {0, 5, 'a', 0, 'b', 0, 0, 3, 'c', 0, 0}, {"ab", "c"}},
        {"last entry runs past the heap", {0, 5, 'a', 0, 'b', 0, 0, 9, 'c', 0, 0}, {"ab"}},
        {"two-byte length past the heap", {0, 3, 'a', 0, 0, 0x80}, {"a"}},
        {"no valid length form", {0, 3, 'a', 0, 0, 0xE0, 3, 'b', 0, 0}, {"a"}},
        {"empty entries are skipped", {0, 1, 0, 3, 'z', 0, 0}, {"z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClrBuilder small = smallAssembly();
        std::vector<ClrStream> streams = small.streams();
        streams[2].bytes = c.heap;
        const ManagedImports hand = readImage(buildClrImage(small.metadata(streams)).image);
        ASSERT_EQ(hand.status, ClrRead::Read);
        EXPECT_EQ(hand.userStrings, c.kept);
    }
}

// Metadata whose tail lies in the section's zero-filled part is read as the loader maps it.
TEST(ClrMetadata, MetadataTailInZeroFill) {
    ClrBuilder b = smallAssembly();
    const Bytes metadata = b.metadata();
    ClrImage built = buildClrImage(metadata);
    // Declare 0x100 more metadata bytes and 0x100 more memory for the section (VirtualSize).
    const std::uint32_t header = sectionTableAt(built.image);
    putLe32(built.image, header + 8, le32(built.image, header + 8) + 0x1000);
    putLe32(built.image, built.cliHeaderAt + 12,
            static_cast<std::uint32_t>(metadata.size()) + 0x100);
    const ManagedImports read = readImage(built.image);
    ASSERT_EQ(read.status, ClrRead::Read) << read.reason;
    EXPECT_EQ(read.members.size(), 2u);
}

// The bound on rows kept: a table of more MemberRef rows than kMaxClrEntries stops the read.
TEST(ClrMetadata, EntryBound) {
    ClrBuilder b = smallAssembly();
    b.zeroRows(clr_table::MemberRef, static_cast<std::uint32_t>(kMaxClrEntries));
    const ManagedImports read = readImage(buildClrImage(b.metadata()).image);
    EXPECT_EQ(read.status, ClrRead::TooLarge);
    EXPECT_EQ(read.platformCalls.size() + read.members.size(), kMaxClrEntries);
}

#ifdef KELV_MANAGED_SAMPLES
namespace {

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

ManagedImports readSample(const std::string& name) {
    const std::string path = std::string(KELV_MANAGED_SAMPLES) + "/" + name + ".exe";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path << " missing: scripts/setup.sh installs mono-mcs";
    const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readImage(image);
}

}  // namespace

// The C# samples compiled by Mono's compiler, with what their sources call.
TEST(ClrMetadata, CompiledSamples) {
    struct Case {
        const char* name;
        std::vector<std::string> calls;  // exactly these platform calls
        std::vector<std::string> members;
        bool wmi;
    };
    const Case cases[] = {
        {"cleaner",
         {"kernel32.dll!TerminateProcess|TerminateProcessA", "advapi32.dll!OpenSCManagerW|"},
         {"System.Diagnostics.Process::GetProcesses", "System.Diagnostics.Process::Kill",
          "System.IO.File::Delete", "Microsoft.Win32.RegistryKey::DeleteSubKeyTree"},
         false},
        {"plain", {}, {"System.Console::WriteLine"}, false},
        {"enumerate",
         {},
         {"System.Diagnostics.Process::GetProcesses",
          "System.Diagnostics.Process::GetProcessesByName",
          "System.Management.ManagementObjectSearcher::.ctor"},
         true},
        {"terminate",
         {},
         {"System.Diagnostics.Process::GetProcessById", "System.Diagnostics.Process::Kill"},
         false},
        {"file_cleanup",
         {},
         // FileInfo.Delete overrides FileSystemInfo.Delete: the compiler references the
         // method where it is first declared.
         {"System.IO.File::Delete", "System.IO.Directory::Delete",
          "System.IO.FileSystemInfo::Delete"},
         false},
        {"registry_cleanup",
         {},
         {"Microsoft.Win32.RegistryKey::DeleteSubKey",
          "Microsoft.Win32.RegistryKey::DeleteSubKeyTree",
          "Microsoft.Win32.RegistryKey::DeleteValue"},
         false},
        {"service_control",
         {},
         {"System.ServiceProcess.ServiceController::Stop",
          "System.ServiceProcess.ServiceController::GetServices"},
         false},
        {"injector",
         {"kernel32!OpenProcess|OpenProcessA", "kernel32.dll!VirtualAllocEx|VirtualAllocExA",
          "kernel32.dll!WriteProcessMemory|WriteProcessMemoryA",
          "KERNEL32.DLL!CreateRemoteThread|CreateRemoteThreadA"},
         {"System.Int32::Parse"},
         false},
        {"downloader",
         {},
         {"System.Net.WebClient::DownloadFile", "System.Diagnostics.Process::Start",
          "Microsoft.Win32.Registry::SetValue"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ManagedImports read = readSample(c.name);
        ASSERT_EQ(read.status, ClrRead::Read) << read.reason;
        EXPECT_EQ(calls(read), c.calls);
        const std::vector<std::string> found = members(read);
        for (const std::string& member : c.members) {
            EXPECT_TRUE(has(found, member)) << member;
        }
        EXPECT_EQ(read.wmiProcessClass, c.wmi);
        EXPECT_EQ(read.skippedRows, 0u);
    }
    // The plain program calls nothing of the capability groups.
    const std::vector<std::string> plain = members(readSample("plain"));
    for (const char* member : {"System.Diagnostics.Process::Kill", "System.IO.File::Delete"}) {
        EXPECT_FALSE(has(plain, member));
    }
}
#endif
