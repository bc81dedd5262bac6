#include <string>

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
    return 0;
}
