#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pe_builder.h"

// Writes the builder-made images that the Travesk1 script test reads: one per sign of packing,
// the boundaries of each sign, and plain images that must stay clean. Usage: travesk1_fixtures DIR
namespace {

// Bytes that look compressed: a xorshift stream, close to 8 bits of entropy per byte.
std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t x = seed | 1u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// Bytes with the spread of ordinary code: 16 values, 4 bits of entropy per byte.
std::vector<std::uint8_t> code(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(0x40 + (i * 7) % 16);
    }
    return out;
}

TestSection section(const std::string& name,
                    std::uint32_t characteristics,
                    std::vector<std::uint8_t> data,
                    std::uint32_t virtualSize = 0) {
    TestSection s;
    s.name = name;
    s.Characteristics = characteristics;
    s.data = std::move(data);
    s.VirtualSize = virtualSize;
    return s;
}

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

TestImage plainImage() {
    TestImage image;
    image.sections = {section(".text", kCode, code(0x3000)), section(".rdata", kRdata, code(0x800)),
                      section(".data", kData, code(0x400))};
    image.imports = ordinaryImports();
    return image;
}

// Sets AddressOfEntryPoint, which the builder leaves at 0.
Bytes withEntry(Bytes image, std::uint32_t rva) {
    putLe32(image, optionalHeaderAt(image) + 16, rva);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: travesk1_fixtures DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    std::vector<std::pair<std::string, Bytes>> files;
    // .text is at 0x1000, so 0x1010 is inside it.
    files.emplace_back("plain.exe", withEntry(buildImage(plainImage()), 0x1010));

    TestImage plain32 = plainImage();
    plain32.pe32 = true;
    files.emplace_back("plain32.exe", withEntry(buildImage(plain32), 0x1010));

    // The shape a common packer leaves: an empty section to unpack into, a compressed one
    // holding the unpacking stub and the entry point, and loader-only imports.
    TestImage packed;
    packed.sections = {section("UPX0", kPackedCode, {}, 0x20000),
                       section("UPX1", kPackedCode | 0x40, noise(0x6000, 7)),
                       section(".rsrc", kData, code(0x400))};
    packed.imports = loaderImports();
    files.emplace_back("packed.exe", withEntry(buildImage(packed), 0x21000 + 0x5F00));
    packed.pe32 = true;
    files.emplace_back("packed32.exe", withEntry(buildImage(packed), 0x21000 + 0x5F00));

    TestImage named = plainImage();
    named.sections[0].name = ".ASPack";  // names are compared without regard to case
    files.emplace_back("packer_name.exe", withEntry(buildImage(named), 0x1010));

    // A compiler's debug-information section is no packer's.
    TestImage stabs = plainImage();
    stabs.sections.push_back(section(".stab", 0x42000040, code(0x400)));
    files.emplace_back("stabs.exe", withEntry(buildImage(stabs), 0x1010));

    TestImage noisyCode = plainImage();
    noisyCode.sections[0].data = noise(0x3000, 11);
    files.emplace_back("entropy_code.exe", withEntry(buildImage(noisyCode), 0x1010));

    TestImage noisyData = plainImage();
    noisyData.sections[2].data = noise(0x2000, 13);
    files.emplace_back("entropy_data.exe", withEntry(buildImage(noisyData), 0x1010));

    TestImage noisyResources = plainImage();
    noisyResources.sections[2].name = ".rsrc";
    noisyResources.sections[2].data = noise(0x2000, 17);
    files.emplace_back("entropy_rsrc.exe", withEntry(buildImage(noisyResources), 0x1010));

    // 1023 bytes: one byte below the size whose entropy is judged at all.
    TestImage smallNoise = plainImage();
    smallNoise.sections[0].data = noise(1023, 19);
    files.emplace_back("entropy_small.exe", withEntry(buildImage(smallNoise), 0x1010));
    smallNoise.sections[0].data = noise(1024, 19);
    files.emplace_back("entropy_1024.exe", withEntry(buildImage(smallNoise), 0x1010));

    // .text spans 0x1000-0x3FFF, .rdata 0x4000, .data 0x5000, .idata 0x6000.
    files.emplace_back("entry_in_data.exe", withEntry(buildImage(plainImage()), 0x5010));
    files.emplace_back("entry_last_code_byte.exe", withEntry(buildImage(plainImage()), 0x3FFF));
    files.emplace_back("entry_outside.exe", withEntry(buildImage(plainImage()), 0x90000));

    TestImage loaderOnly = plainImage();
    loaderOnly.imports = {{"KERNEL32.dll", {{"LoadLibraryA"}, {"GetProcAddress"}}}};
    files.emplace_back("loader_imports.exe", withEntry(buildImage(loaderOnly), 0x1010));

    // Two other functions are still "reduced"; a third is an ordinary table.
    TestImage loaderTwo = loaderOnly;
    loaderTwo.imports[0].thunks.push_back({"Sleep"});
    loaderTwo.imports[0].thunks.push_back({"GetTickCount"});
    files.emplace_back("loader_plus_two.exe", withEntry(buildImage(loaderTwo), 0x1010));
    TestImage loaderThree = loaderTwo;
    loaderThree.imports[0].thunks.push_back({"GetCommandLineW"});
    files.emplace_back("loader_plus_three.exe", withEntry(buildImage(loaderThree), 0x1010));

    // GetProcAddress without any library loader is not the packer's pair.
    TestImage finderOnly = plainImage();
    finderOnly.imports = {{"KERNEL32.dll", {{"GetProcAddress"}, {"ExitProcess"}}}};
    files.emplace_back("finder_only.exe", withEntry(buildImage(finderOnly), 0x1010));

    for (const auto& [name, image] : files) {
        if (!writeImageFile(dir + "/" + name, image)) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
