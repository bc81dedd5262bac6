#include <algorithm>
#include <cstdint>
#include <string>

#include "clr_builder.h"
#include "go_builder.h"
#include "pe_builder.h"

// Writes a spread of builder-made images: both formats, imports by name and ordinal, sections
// with every permission mix, a debug directory, suspicious names in the data.
int main(int argc, char** argv) {
    if (argc < 2) {
        return 1;
    }
    const std::string dir = argv[1];
    std::vector<TestImage> images;
    for (bool pe32 : {false, true}) {
        TestImage plain;
        plain.pe32 = pe32;
        images.push_back(plain);

        TestImage imports = plain;
        imports.imports = {
            {"KERNEL32.dll",
             {{"CreateToolhelp32Snapshot"},
              {"Process32NextW"},
              {"TerminateProcess"},
              {"DeleteFileW"},
              {"", true, 7}}},
            {"ADVAPI32.dll", {{"OpenSCManagerW"}, {"RegDeleteKeyW"}}, false},
        };
        images.push_back(imports);

        TestImage sections = plain;
        sections.Characteristics = 0x2022;
        sections.debugDirectoryRva = 0x1000;
        TestSection rwx;
        rwx.name = ".rwx";
        rwx.Characteristics = 0xE0000020;
        const char kText[] = "WriteProcessMemory\0createremotethread\0VirtualAllocExNuma";
        const std::string text(kText, sizeof kText - 1);
        rwx.data.assign(text.begin(), text.end());
        sections.sections.push_back(rwx);
        images.push_back(sections);
    }
    // A section table of 300 headers (12 KB, inside the maximum length of the targets that read
    // section tables; the translation index is built the same way for any count):
    // overlapping, out of order and virtual-only sections before the import data.
    TestImage many;
    many.imports = images[1].imports;
    for (std::uint32_t i = 0; i < 300; ++i) {
        TestSection s;
        s.name = ".s" + std::to_string(i % 100);
        s.VirtualSize = 0x1000u * (1 + i % 3);
        if (i % 50 == 0) {
            s.data.assign(16, static_cast<std::uint8_t>(i));
        }
        many.sections.push_back(s);
    }
    Bytes manyImage = buildImage(many);
    // Move a few headers out of order and let two overlap.
    const std::uint32_t table = sectionTableAt(manyImage);
    putLe32(manyImage, table + 12, 0x5000);
    putLe32(manyImage, table + 40 + 12, 0x1000);
    putLe32(manyImage, table + 80 + 8, 0x8000);
    writeImageFile(dir + "/many-sections.bin", manyImage);

    // Thunks that point at every suffix of one long name (PE32).
    TestImage suffixes;
    suffixes.pe32 = true;
    suffixes.imports = {{"KERNEL32.dll", {{std::string(500, 'A') + "TerminateProcess"}}}};
    Bytes suffixImage = buildImage(suffixes);
    const std::uint32_t idataHeader = sectionTableAt(suffixImage) + 40;  // after ".text"
    const std::uint32_t idataRva = le32(suffixImage, idataHeader + 12);
    const std::uint32_t idataRaw = le32(suffixImage, idataHeader + 20);
    const std::uint32_t lookup = le32(suffixImage, idataRaw) - idataRva + idataRaw;
    const std::uint32_t entry = le32(suffixImage, lookup);
    Bytes thunks;
    for (std::uint32_t i = 0; i < 516; ++i) {
        putLe32(thunks, thunks.size(), entry + i);
    }
    putLe32(thunks, thunks.size(), 0);
    const auto at = static_cast<std::uint32_t>(suffixImage.size());
    suffixImage.insert(suffixImage.end(), thunks.begin(), thunks.end());
    const std::uint32_t grown = static_cast<std::uint32_t>(suffixImage.size()) - idataRaw;
    putLe32(suffixImage, idataHeader + 8, grown);
    putLe32(suffixImage, idataHeader + 16, grown);
    putLe32(suffixImage, idataRaw, idataRva + (at - idataRaw));
    writeImageFile(dir + "/suffix-names.bin", suffixImage);

    int n = 0;
    for (const TestImage& layout : images) {
        writeImageFile(dir + "/seed" + std::to_string(n++) + ".bin", buildImage(layout));
    }
    // Images with a certificate table after the sections (the security directory holds a file
    // offset), for card's probe.
    for (bool pe32 : {false, true}) {
        TestImage plain;
        plain.pe32 = pe32;
        Bytes image = buildImage(plain);
        const auto at = static_cast<std::uint32_t>(image.size());
        image.resize(image.size() + 0x40, 0);
        putLe32(image, at, 0x40);        // WIN_CERTIFICATE dwLength
        putLe16(image, at + 4, 0x0200);  // wRevision
        putLe16(image, at + 6, 0x0002);  // wCertificateType: PKCS#7 signed data
        putLe32(image, dataDirectoryAt(image, 4), at);
        putLe32(image, dataDirectoryAt(image, 4) + 4, 0x40);
        writeImageFile(dir + "/seed" + std::to_string(n++) + ".bin", image);
    }
    // Managed images for the metadata reader: every table it reads, a nested type, a
    // TypeSpec parent, platform calls with each character set and an empty import name, the
    // WMI class in a user string; then the same with 4-byte heap indexes and extra data in an
    // uncompressed table stream, and as PE32.
    for (int variant = 0; variant < 3; ++variant) {
        ClrBuilder b;
        if (variant == 1) {
            b.heapSizes = 0x47;
            b.tableStreamName = "#-";
        }
        const std::uint32_t process = b.typeRef("System.Diagnostics", "Process");
        const std::uint32_t key = b.typeRef("Microsoft.Win32", "RegistryKey");
        const std::uint32_t nested = b.typeRef("", "Inner", nestedScope(process));
        b.memberRef(typeRefParent(process), "GetProcesses");
        b.memberRef(typeRefParent(process), "Kill");
        b.memberRef(typeRefParent(key), "DeleteSubKeyTree");
        b.memberRef(typeRefParent(nested), "Run");
        b.memberRef(1 << 3 | 4, "Add");
        const std::uint32_t kernel32 = b.moduleRef("kernel32.dll");
        const std::uint32_t advapi32 = b.moduleRef("advapi32");
        const std::uint32_t open = b.methodDef("OpenSCManager");
        b.implMap(0x0001, forwardedMethod(open), "TerminateProcess", kernel32);
        b.implMap(0x0006, forwardedMethod(open), "", advapi32);
        b.implMap(0x0002, forwardedMethod(open), "DeleteFile", kernel32);
        b.userString(u"SELECT * FROM Win32_Process");
        const ClrImage managed = buildClrImage(b.metadata(), variant == 2);
        writeImageFile(dir + "/managed" + std::to_string(variant) + ".bin", managed.image);
    }
    // A short scan transcript for kelvarotha-report's reader: its banner, a program's block
    // with the deciding tool's weighed lines, and the closing block (the first byte chooses
    // the reader's piece size).
    const std::string transcript =
        "\x07================================\n           KELVAROTHA\n"
        "================================\nApplications found: 1\n\n"
        "================================\nApplication: a.exe\nPath: C:\\a.exe\n"
        "OS_PROTECTED=NO\nTravesk1=CLEAN\nTravesk2=CLEAN\nTravesk3=SUSPICIOUS\n"
        "Signature=UNSIGNED\nDorsik=POSSIBLE_CLEANER\n\nANALYZER\n"
        "--------------------------------\nFile: \"C:\\a.exe\"\n"
        "Travesk3 = \"SUSPICIOUS\"                   +2  writable and executable\n"
        "Score: 5 (suspicious from 3)\nDecision: The findings add up to 5 points.\n"
        "Kelvarotha:\nSUSPICIOUS\n\nFINAL_VERDICT=SUSPICIOUS\nProcessProtection=RUNNING_"
        "SUSPICIOUS\n"
        "ProcessID=8\n================================\n\n================================\n"
        "Kelvarotha scan completed.\n================================\n";
    writeImageFile(dir + "/transcript.bin", Bytes(transcript.begin(), transcript.end()));
    // Go: a bare function table, and a program whose main calls a wrapper and loads a name
    // (mov qword [rax+0x10], 14; lea rcx, [rip+name]; call).
    writeImageFile(dir + "/gotable.bin",
                   buildGoTable({{"main.main", 0}, {"syscall.TerminateProcess", 0x40}}, 0x80));
    GoTestImage go;
    go.functions = {{"main.main", 0}, {"syscall.TerminateProcess", 0x40}};
    go.end = 0x80;
    go.code.assign(0x80, 0x90);
    const std::uint32_t name = goLiteralsRva(go.code.size());
    const Bytes load = {0x48, 0xC7, 0x40, 0x10, 14, 0, 0, 0, 0x48, 0x8D, 0x0D};
    std::copy(load.begin(), load.end(), go.code.begin());
    putLe32(go.code, 11, name - (0x1000 + 15));
    go.code[15] = 0xE8;
    putLe32(go.code, 16, 0x40 - 20);
    const std::string literal = "OpenSCManagerW";
    go.literals.assign(literal.begin(), literal.end());
    writeImageFile(dir + "/goprogram.bin", buildGoImage(go));
    // Programs that carry a program in their overlay (for the carried-program reading): as it
    // is, in a zlib stream of stored blocks, under a one-byte XOR key, and as an NSIS
    // installer's stored file.
    TestImage carried;
    carried.imports = {
        {"KERNEL32.dll", {{"CreateToolhelp32Snapshot"}, {"TerminateProcess"}, {"DeleteFileW"}}},
        {"ADVAPI32.dll", {{"OpenSCManagerW"}}}};
    const Bytes payload = buildImage(carried);
    TestImage host;
    host.imports = {{"KERNEL32.dll", {{"ExitProcess"}}}};
    const Bytes carrier = buildImage(host);
    Bytes zlib = {0x78, 0x01};
    for (std::size_t at = 0; at < payload.size(); at += 0xFFFF) {
        const std::size_t n = std::min<std::size_t>(0xFFFF, payload.size() - at);
        zlib.push_back(at + n == payload.size() ? 1 : 0);
        zlib.push_back(static_cast<std::uint8_t>(n));
        zlib.push_back(static_cast<std::uint8_t>(n >> 8));
        zlib.push_back(static_cast<std::uint8_t>(~n));
        zlib.push_back(static_cast<std::uint8_t>(~n >> 8));
        zlib.insert(zlib.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                    payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    zlib.insert(zlib.end(), {0, 0, 0, 0});  // Adler-32 left wrong: the reader need not check it
    Bytes xored = payload;
    for (std::uint8_t& byte : xored) {
        byte ^= 0x5A;
    }
    Bytes nsis(28, 0);
    putLe32(nsis, 4, 0xDEADBEEFu);
    putBytes(nsis, 8, "NullsoftInst");
    putLe32(nsis, 24, static_cast<std::uint32_t>(28 + 4 + 0x40 + 4 + payload.size()));
    putLe32(nsis, 28, 0x40);
    nsis.resize(28 + 4 + 0x40, 0);
    putLe32(nsis, nsis.size(), static_cast<std::uint32_t>(payload.size()));
    nsis.insert(nsis.end(), payload.begin(), payload.end());
    int carrierCount = 0;
    for (const Bytes* overlay :
         {&payload, static_cast<const Bytes*>(&zlib), static_cast<const Bytes*>(&xored),
          static_cast<const Bytes*>(&nsis)}) {
        Bytes file = carrier;
        file.resize((file.size() + 0x1FF) / 0x200 * 0x200, 0);
        file.insert(file.end(), overlay->begin(), overlay->end());
        writeImageFile(dir + "/carrier" + std::to_string(carrierCount++) + ".bin", file);
    }
    return 0;
}
