#include "name_recovery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_evidence.h"
#include "hash_names.h"
#include "hidden_names.h"
#include "injection_families.h"
#include "packer_check.h"
#include "pe_builder.h"
#include "syscall_stubs.h"
#include "verdict_table.h"

namespace {

constexpr std::uint32_t kCode = 0x60000020;   // code, execute, read
constexpr std::uint32_t kRdata = 0x40000040;  // initialized data, read

void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (unsigned k = 0; k < 4; ++k) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The hashes of `names` under `hash`, one after another, as a resolver's table keeps them.
std::vector<std::uint8_t> hashTable(NameHash hash, const std::vector<std::string>& names) {
    std::vector<std::uint8_t> out;
    for (const std::string& name : names) {
        appendLe32(out, hashExportName(hash, name, exportingModule(name)));
    }
    return out;
}

// `name` and its zero, every byte XOR-ed with `key`.
std::vector<std::uint8_t> xored(const std::string& name, std::uint8_t key) {
    std::vector<std::uint8_t> out;
    for (const char c : name + std::string(1, '\0')) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ key));
    }
    return out;
}

// `mov byte [rsp+0x20+i], c` for each byte of `name` and its zero, then `call rel32`, as a
// compiler writes a name built one byte at a time before handing it to a finder.
std::vector<std::uint8_t> stackBytes(const std::string& name) {
    std::vector<std::uint8_t> out;
    const std::string all = name + std::string(1, '\0');
    for (std::size_t i = 0; i < all.size(); ++i) {
        out.insert(out.end(), {0xC6, 0x44, 0x24, static_cast<std::uint8_t>(0x20 + i),
                               static_cast<std::uint8_t>(all[i])});
    }
    out.insert(out.end(), {0xE8, 0x10, 0x00, 0x00, 0x00});
    return out;
}

// The same name stored four bytes at a time through rbp: `mov dword [rbp-0x40+4i], imm32`.
std::vector<std::uint8_t> stackDwords(const std::string& name) {
    std::vector<std::uint8_t> out;
    std::string all = name + std::string(1, '\0');
    all.resize((all.size() + 3) / 4 * 4, '\0');
    for (std::size_t i = 0; i < all.size(); i += 4) {
        out.insert(out.end(), {0xC7, 0x45, static_cast<std::uint8_t>(0xC0 + i)});
        out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(i),
                   all.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    out.insert(out.end(), {0xE8, 0x10, 0x00, 0x00, 0x00});
    return out;
}

// mov r10, rcx; mov eax, 0x18; syscall; ret
const std::vector<std::uint8_t> kStub = {0x4C, 0x8B, 0xD1, 0xB8, 0x18, 0x00,
                                         0x00, 0x00, 0x0F, 0x05, 0xC3};
// mov rax, gs:[0x60]
const std::vector<std::uint8_t> kPebRead = {0x65, 0x48, 0x8B, 0x04, 0x25, 0x60, 0x00, 0x00, 0x00};

std::vector<std::uint8_t> join(std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const std::vector<std::uint8_t>& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<std::uint8_t> filler(std::size_t size) {
    return std::vector<std::uint8_t>(size, 0x90);
}

const std::vector<std::string> kCleaner = {"CreateToolhelp32Snapshot", "Process32NextW",
                                           "TerminateProcess",         "DeleteFileW",
                                           "OpenSCManagerW",           "DeleteService"};
const std::vector<std::string> kInjector = {"VirtualAllocEx", "WriteProcessMemory",
                                            "CreateRemoteThread"};

}  // namespace

// Constants published with the loaders that use them, and the check values of the hashes'
// own definitions: a wrong rotation, a missed terminating zero or a module term computed over
// the wrong bytes changes every one.
TEST(HashExportName, KnownValues) {
    struct Case {
        NameHash hash;
        const char* name;
        const char* module;
        std::uint32_t value;
    };
    const Case cases[] = {
        {NameHash::Ror13, "LoadLibraryA", "", 0xEC0E4E8E},
        {NameHash::Ror13, "GetProcAddress", "", 0x7C0DFCAA},
        {NameHash::Ror13, "WinExec", "", 0x0E8AFE98},
        {NameHash::Ror13Module, "LoadLibraryA", "KERNEL32.DLL", 0x0726774C},
        {NameHash::Ror13Module, "WinExec", "KERNEL32.DLL", 0x876F8B31},
        {NameHash::Ror13Module, "ExitProcess", "KERNEL32.DLL", 0x56A2B5F0},
        {NameHash::Ror13Module, "VirtualAlloc", "kernel32.dll", 0xE553A458},
        {NameHash::Crc32, "123456789", "", 0xCBF43926},
        {NameHash::Fnv1a, "a", "", 0xE40C292C},
        {NameHash::Djb2, "a", "", 5381u * 33u + 'a'},
        {NameHash::Sdbm, "ab", "", 98u + (97u << 6) + (97u << 16) - 97u},
        {NameHash::Rol5, "ab", "", (97u << 5) + 98u},
        {NameHash::Rol5Xor, "ab", "", (97u << 5) ^ 98u},
        {NameHash::Ror7, "ab", "", ((97u >> 7) | (97u << 25)) + 98u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hashExportName(c.hash, c.name, c.module), c.value);
    }
}

// Two names of one hash near each other count; one name, two hashes or two names far apart do
// not, wherever the pieces of the file end.
TEST(HashedNames, ClustersOfOneHash) {
    const auto one = [](NameHash h, const char* name) { return hashTable(h, {name}); };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool found;
        std::size_t names;
    };
    const Case cases[] = {
        {"the cleaner's six names under ROR13", hashTable(NameHash::Ror13, kCleaner), true, 6},
        {"the injector's names under CRC32, unaligned",
         join({filler(3), hashTable(NameHash::Crc32, kInjector)}), true, 3},
        {"two names as immediates of compares in code",
         join({{0x3D},
               one(NameHash::Fnv1a, "TerminateProcess"),
               {0x74, 0x10, 0x3D},
               one(NameHash::Fnv1a, "DeleteFileW")}),
         true, 2},
        {"one name, repeated",
         join({one(NameHash::Djb2, "TerminateProcess"), filler(8),
               one(NameHash::Djb2, "TerminateProcess")}),
         false, 0},
        {"two names under two hashes",
         join({one(NameHash::Ror13, "TerminateProcess"), one(NameHash::Crc32, "DeleteFileW")}),
         false, 0},
        {"two names just within reach",
         join({one(NameHash::Sdbm, "TerminateProcess"), filler(kHashCluster - 4),
               one(NameHash::Sdbm, "DeleteFileW")}),
         true, 2},
        {"two names just out of reach",
         join({one(NameHash::Sdbm, "TerminateProcess"), filler(kHashCluster - 3),
               one(NameHash::Sdbm, "DeleteFileW")}),
         false, 0},
        {"the last word ends at the last byte",
         join({filler(1), one(NameHash::Rol5, "TerminateProcess"),
               one(NameHash::Rol5, "DeleteFileW")}),
         true, 2},
        {"the last word one byte short",
         [&one] {
             std::vector<std::uint8_t> b = join(
                 {one(NameHash::Rol5, "TerminateProcess"), one(NameHash::Rol5, "DeleteFileW")});
             b.pop_back();
             return b;
         }(),
         false, 0},
    };
    const auto dir = scratchFolder("kelv_hash_names");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HashScan whole;
        scanNameHashes(c.bytes, 0, whole);
        const HashedNames h = hashedNames(whole);
        EXPECT_EQ(h.found, c.found);
        EXPECT_EQ(h.names.size(), c.names);
        // Read from a file in pieces barely longer than their overlap: the same answer.
        const std::string path = utf8Path(dir / ("h" + std::to_string(index++) + ".bin"));
        ASSERT_TRUE(writeImageFile(path, c.bytes));
        RecoveryScan pieces;
        ASSERT_TRUE(scanFileRecoveries(path, pieces, kRecoveryOverlap + 7));
        EXPECT_EQ(hashedNames(pieces.hashes).names, h.names);
    }
}

TEST(HiddenNames, XorAndStackForms) {
    // Compilers schedule other instructions between the stores (mov rcx, rax here).
    std::vector<std::uint8_t> scheduled = stackBytes("TerminateProcess");
    scheduled.insert(scheduled.begin() + 25, {0x48, 0x89, 0xC1});
    std::vector<std::uint8_t> farApart = stackBytes("TerminateProcess");
    farApart.insert(farApart.begin() + 25, kStoreGap + 1, 0x90);
    std::vector<std::uint8_t> justNear = stackBytes("TerminateProcess");
    justNear.insert(justNear.begin() + 25, kStoreGap - 1, 0x90);
    std::vector<std::uint8_t> noZero = stackBytes("TerminateProcess");
    noZero.erase(noZero.end() - 10, noZero.end() - 5);  // the store of the zero
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> xored;
        std::vector<std::string> stack;
    };
    const Case cases[] = {
        {"XOR key 0x5A with its zero",
         join({filler(2), xored("OpenSCManagerW", 0x5A)}),
         {"OpenSCManagerW"},
         {}},
        {"XOR key 0xFF, its zero the last byte", xored("DeleteFileW", 0xFF), {"DeleteFileW"}, {}},
        {"XOR key 0xFF running to the very end: nothing ends it",
         [] {
             std::vector<std::uint8_t> b = xored("DeleteFileW", 0xFF);
             b.pop_back();
             return b;
         }(),
         {},
         {}},
        {"XOR key 0x20 running on into a letter",
         [] {
             std::vector<std::uint8_t> b = xored("DeleteFileW", 0x20);
             b.back() = static_cast<std::uint8_t>('x' ^ 0x20);
             return b;
         }(),
         {},
         {}},
        {"plain text is not XOR-ed", bytesOf(std::string("TerminateProcess", 17)), {}, {}},
        {"one name short by a byte",
         [] {
             std::vector<std::uint8_t> b = xored("TerminateProcess", 0x33);
             b.resize(b.size() - 2);
             return b;
         }(),
         {},
         {}},
        {"built a byte at a time through rsp",
         join({filler(3), stackBytes("TerminateProcess")}),
         {},
         {"TerminateProcess"}},
        {"built a dword at a time through rbp",
         stackDwords("CreateRemoteThread"),
         {},
         {"CreateRemoteThread"}},
        {"another instruction between the stores", scheduled, {}, {"TerminateProcess"}},
        {"stores just near enough", justNear, {}, {"TerminateProcess"}},
        {"stores too far apart", farApart, {}, {}},
        {"the zero never stored", noZero, {}, {}},
        {"a name that is not looked for", stackBytes("GetTickCount"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HiddenNames found;
        scanHiddenNames(c.bytes, 0, found);
        EXPECT_EQ(std::vector<std::string>(found.xored.begin(), found.xored.end()), c.xored);
        EXPECT_EQ(std::vector<std::string>(found.stackBuilt.begin(), found.stackBuilt.end()),
                  c.stack);
    }
}

TEST(SyscallStubs, StubShapes) {
    // ntdll's form: a test of the system's flag between `mov eax` and `syscall`.
    const std::vector<std::uint8_t> ntdllForm = {0x4C, 0x8B, 0xD1, 0xB8, 0x55, 0x00, 0x00, 0x00,
                                                 0xF6, 0x04, 0x25, 0x08, 0x03, 0xFE, 0x7F, 0x01,
                                                 0x75, 0x03, 0x0F, 0x05, 0xC3, 0xCD, 0x2E, 0xC3};
    std::vector<std::uint8_t> farSyscall = kStub;
    farSyscall.insert(farSyscall.begin() + 8, kSyscallReach, 0x90);
    std::vector<std::uint8_t> nearSyscall = kStub;
    nearSyscall.insert(nearSyscall.begin() + 8, kSyscallReach - 2, 0x90);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t count;
        std::uint64_t first;
    };
    const Case cases[] = {
        {"the bare stub", join({filler(5), kStub}), 1, 5},
        {"ntdll's form", ntdllForm, 1, 0},
        {"mov r10, rcx as 49 89 CA", join({{0x49, 0x89, 0xCA}, {kStub.begin() + 3, kStub.end()}}),
         1, 0},
        {"two stubs", join({kStub, kStub}), 2, 0},
        {"syscall just within reach", nearSyscall, 1, 0},
        {"syscall out of reach", farSyscall, 0, 0},
        {"no syscall: a wrapper that returns",
         {0x4C, 0x8B, 0xD1, 0xB8, 0x18, 0x00, 0x00, 0x00, 0xC3, 0x90, 0x90},
         0,
         0},
        {"cut before the syscall", {kStub.begin(), kStub.begin() + 9}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyscallStubs found;
        scanSyscallStubs(c.bytes, 0, found);
        EXPECT_EQ(found.count, c.count);
        if (c.count > 0) {
            EXPECT_EQ(found.firstOffset, c.first);
        }
        // Fed again as the overlapping next piece, nothing is counted twice.
        scanSyscallStubs(c.bytes, 0, found);
        EXPECT_EQ(found.count, c.count);
    }
}

TEST(SyscallStubs, SystemCallLayer) {
    struct Case {
        const char* path;
        bool dll;
        bool layer;
    };
    const Case cases[] = {
        {"C:\\Windows\\System32\\NTDLL.DLL", true, true},
        {"/usr/lib/wine/x86_64-windows/win32u.dll", true, true},
        {"C:\\Program Files\\Tool\\ntdll.dll", false, false},  // an executable named so
        {"C:\\Program Files\\Tool\\myntdll.dll", true, false},
        {"ntdll.dll.exe", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isSystemCallLayer(c.path, c.dll), c.layer);
    }
}

TEST(InjectionFamilies, EveryStepNeeded) {
    struct Case {
        const char* name;
        std::set<std::string> names;
        std::vector<InjectionRoute> routes;
    };
    const Case cases[] = {
        {"native layer",
         {"NtAllocateVirtualMemory", "NtWriteVirtualMemory", "NtCreateThreadEx"},
         {InjectionRoute::AllocateWriteStart}},
        {"documented allocation, native thread",
         {"VirtualAllocEx", "WriteProcessMemory", "RtlCreateUserThread"},
         {InjectionRoute::AllocateWriteStart}},
        {"no start", {"NtAllocateVirtualMemory", "NtWriteVirtualMemory"}, {}},
        {"a section mapped elsewhere and a thread started there",
         {"NtCreateSection", "NtMapViewOfSection", "NtCreateThreadEx"},
         {InjectionRoute::SectionMapping}},
        {"a section shared with a child process", {"CreateFileMappingW", "MapViewOfFile3"}, {}},
        {"a file mapped into the caller", {"CreateFileMappingW", "MapViewOfFile"}, {}},
        {"both",
         {"ZwCreateSection", "ZwMapViewOfSection", "VirtualAlloc2", "ZwWriteVirtualMemory",
          "QueueUserAPC"},
         {InjectionRoute::AllocateWriteStart, InjectionRoute::SectionMapping}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InjectionRoute> routes;
        for (const InjectionFamily* f : familiesPresent(c.names)) {
            routes.push_back(f->route);
        }
        EXPECT_EQ(routes, c.routes);
    }
}

namespace {

std::vector<TestImport> plainImports(std::vector<TestThunk> extra) {
    std::vector<TestThunk> kernel = {
        {"CreateFileW"}, {"ReadFile"}, {"CloseHandle"}, {"ExitProcess"}};
    kernel.insert(kernel.end(), extra.begin(), extra.end());
    return {{"KERNEL32.dll", kernel}, {"msvcrt.dll", {{"printf"}, {"malloc"}}}};
}

Bytes program(std::vector<std::uint8_t> code,
              std::vector<std::uint8_t> data,
              std::vector<TestImport> imported) {
    TestImage image;
    code.resize(std::max<std::size_t>(code.size(), 0x200), 0xCC);
    data.resize(std::max<std::size_t>(data.size(), 0x200), 0);
    image.sections = {makeSection(".text", kCode, code), makeSection(".rdata", kRdata, data)};
    image.imports = std::move(imported);
    Bytes out = buildImage(image);
    putLe32(out, optionalHeaderAt(out) + 16, 0x1000);
    return out;
}

std::vector<std::uint8_t> xoredAll(const std::vector<std::string>& names, std::uint8_t key) {
    std::vector<std::uint8_t> out;
    for (const std::string& name : names) {
        const std::vector<std::uint8_t> x = xored(name, key);
        out.insert(out.end(), x.begin(), x.end());
    }
    return out;
}

std::vector<std::uint8_t> stackAll(const std::vector<std::string>& names) {
    std::vector<std::uint8_t> out;
    for (const std::string& name : names) {
        const std::vector<std::uint8_t> s = stackBytes(name);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

struct FileCase {
    const char* name;
    Bytes image;
    const char* travesk2;  // what travesk2 says of such a file
    const char* verdict;
};

}  // namespace

// Programs that reach their functions without names the import table or the bytes show, each
// beside an innocent twin: the same verdict with and without Python (Travesk1 UNKNOWN), dorsik
// saying NOT_DETECTED as it does for all of them.
TEST(NameRecoveryOnFiles, DisguisedCallsAndTheirTwins) {
    const std::vector<TestImport> finder = plainImports({{"GetProcAddress"}, {"LoadLibraryA"}});
    const std::vector<TestImport> none = plainImports({});
    const FileCase cases[] = {
        {"cleaner by ROR13 hash with the module term, PEB walk, no finder",
         program(kPebRead, hashTable(NameHash::Ror13Module, kCleaner), none), "CLEAN",
         "SUSPICIOUS"},
        {"injector by CRC32 hash beside GetProcAddress",
         program({}, hashTable(NameHash::Crc32, kInjector), finder), "CLEAN", "SUSPICIOUS"},
        {"cleaner by hash with no way to look names up",
         program({}, hashTable(NameHash::Ror13, kCleaner), none), "CLEAN", "CLEAN"},
        {"one name by hash",
         program(kPebRead, hashTable(NameHash::Ror13, {"TerminateProcess"}), none), "CLEAN",
         "CLEAN"},
        {"cleaner's names XOR-ed with 0x41", program({}, xoredAll(kCleaner, 0x41), finder), "CLEAN",
         "SUSPICIOUS"},
        {"ordinary names XOR-ed", program({}, xoredAll({"GetTickCount", "Sleep12"}, 0x41), finder),
         "CLEAN", "CLEAN"},
        {"injector's names built on the stack", program(stackAll(kInjector), {}, finder), "CLEAN",
         "SUSPICIOUS"},
        {"GetProcAddress itself built on the stack, then the cleaner's names",
         program(stackAll({"GetProcAddress", "CreateToolhelp32Snapshot", "Process32NextW",
                           "TerminateProcess", "DeleteFileW", "OpenSCManagerW", "DeleteService"}),
                 {}, none),
         "CLEAN", "SUSPICIOUS"},
        {"direct system calls", program(join({kStub, kStub}), {}, none), "CLEAN", "SUSPICIOUS"},
        {"a wrapper of the same shape that returns",
         program({0x4C, 0x8B, 0xD1, 0xB8, 0x18, 0x00, 0x00, 0x00, 0xC3}, {}, none), "CLEAN",
         "CLEAN"},
        {"native-layer injection",
         program({}, {},
                 {{"KERNEL32.dll", {{"ExitProcess"}}},
                  {"ntdll.dll",
                   {{"NtAllocateVirtualMemory"}, {"NtWriteVirtualMemory"}, {"NtCreateThreadEx"}}}}),
         "CLEAN", "SUSPICIOUS"},
        {"the layer that exports the native-layer functions it imports",
         [] {
             const std::string exported("NtAllocateVirtualMemory\0NtWriteVirtualMemory\0", 45);
             Bytes dll = program(
                 {}, bytesOf(exported),
                 {{"KERNEL32.dll", {{"ExitProcess"}}},
                  {"ntdll.dll",
                   {{"NtAllocateVirtualMemory"}, {"NtWriteVirtualMemory"}, {"NtCreateThreadEx"}}}});
             putLe16(dll, ntAt(dll) + 4 + 18, 0x2022);  // executable image, DLL
             putLe32(dll, dataDirectoryAt(dll, 0), 0x2000);
             putLe32(dll, dataDirectoryAt(dll, 0) + 4, 0x200);
             return dll;
         }(),
         "CLEAN", "CLEAN"},
        {"native-layer memory of its own",
         program({}, {},
                 {{"KERNEL32.dll", {{"ExitProcess"}}},
                  {"ntdll.dll", {{"NtAllocateVirtualMemory"}, {"NtWriteVirtualMemory"}}}}),
         "CLEAN", "CLEAN"},
        {"a section mapped into another process and a thread started there",
         program({}, {},
                 {{"KERNEL32.dll", {{"ExitProcess"}}},
                  {"ntdll.dll",
                   {{"NtCreateSection"}, {"NtMapViewOfSection"}, {"RtlCreateUserThread"}}}}),
         "CLEAN", "SUSPICIOUS"},
        {"a section shared with a child process, as script engines do",
         program({}, {},
                 plainImports({{"CreateFileMappingW"}, {"MapViewOfFile3"}, {"CreateProcessW"}})),
         "CLEAN", "CLEAN"},
        {"native-layer names looked up as C strings",
         program({},
                 bytesOf(std::string("RtlCreateUserThread\0NtAllocateVirtualMemory\0"
                                     "NtWriteVirtualMemory\0",
                                     65)),
                 finder),
         "CLEAN", "SUSPICIOUS"},
        {"a file mapped into the caller",
         program({}, {}, plainImports({{"CreateFileMappingW"}, {"MapViewOfFile"}})), "CLEAN",
         "CLEAN"},
        {"advapi32 by ordinal",
         program({}, {},
                 {{"KERNEL32.dll", {{"ExitProcess"}}}, {"ADVAPI32.dll", {{"", true, 0x1F}}}}),
         "CLEAN", "SUSPICIOUS"},
        {"ws2_32 by ordinal, as sockets programs link",
         program({}, {}, {{"KERNEL32.dll", {{"ExitProcess"}}}, {"WS2_32.dll", {{"", true, 0x17}}}}),
         "CLEAN", "CLEAN"},
    };
    const auto dir = scratchFolder("kelv_name_recovery");
    int index = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = utf8Path(dir / ("p" + std::to_string(index++) + ".exe"));
        ASSERT_TRUE(writeImageFile(path, c.image));
        PackerReport packer;
        checkPackingFile(path, packer);
        for (const std::string& travesk1 : {packer.verdict, std::string("UNKNOWN")}) {
            SCOPED_TRACE("Travesk1=" + travesk1);
            const Findings findings{travesk1, c.travesk2, "CLEAN", "UNSIGNED", "NOT_DETECTED"};
            const Decision d = decideVerdict(findings, readFileEvidence(path, findings));
            EXPECT_EQ(d.verdict, c.verdict) << formatDecision(path, d);
        }
    }
}

// The reason lines name what was seen: the route, the stubs' count and first offset, the DLL.
TEST(NameRecoveryOnFiles, ReasonsNameTheSign) {
    struct Case {
        const char* name;
        Bytes image;
        std::vector<std::string> phrases;
    };
    const std::vector<std::uint8_t> stubs = join({filler(0x10), kStub, kStub, kStub});
    const Case cases[] = {
        {"stubs",
         program(stubs, {}, plainImports({})),
         {"SYSCALL_STUBS", "3 stubs, the first at offset 0x410"}},
        {"route",
         program(
             {}, {},
             {{"KERNEL32.dll", {{"ExitProcess"}}},
              {"ntdll.dll", {{"ZwCreateSection"}, {"ZwMapViewOfSection"}, {"ZwCreateThreadEx"}}}}),
         {"+3  counted by the analyzer, a section mapped into another process and a thread "
          "started there (ZwCreateSection, ZwMapViewOfSection, ZwCreateThreadEx)"}},
        {"ordinal",
         program({}, {}, {{"KERNEL32.dll", {{"ExitProcess"}, {"", true, 0x2A}}}}),
         {"SYSTEM_ORDINAL_IMPORTS", "by ordinal from kernel32.dll"}},
        {"hash",
         program(kPebRead, hashTable(NameHash::Fnv1a, kCleaner), plainImports({})),
         {"TerminateProcess by FNV-1a hash", "OpenSCManagerW by FNV-1a hash"}},
    };
    const auto dir = scratchFolder("kelv_name_recovery_reasons");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = utf8Path(dir / ("r" + std::to_string(index++) + ".exe"));
        ASSERT_TRUE(writeImageFile(path, c.image));
        const Findings findings{"CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"};
        const std::string report =
            formatDecision(path, decideVerdict(findings, readFileEvidence(path, findings)));
        for (const std::string& phrase : c.phrases) {
            EXPECT_NE(report.find(phrase), std::string::npos) << phrase << "\n" << report;
        }
    }
}
