#include "pe_builder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <process.h>
#define KELV_PROCESS_ID _getpid
#else
#include <unistd.h>
#define KELV_PROCESS_ID getpid
#endif

namespace {

constexpr std::uint32_t kDosHeaderSize = 64;
constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;

std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

std::uint16_t optionalHeaderSize(bool pe32) {
    return pe32 ? 224 : 240;
}

// Lays out the import directory, lookup tables, address tables, hint/name entries and DLL names
// as the contents of a section placed at `sectionRva`.
std::vector<std::uint8_t> buildIdata(const std::vector<TestImport>& imports,
                                     std::uint32_t sectionRva,
                                     bool pe32) {
    const std::uint32_t thunkSize = pe32 ? 4 : 8;
    const std::uint32_t descriptorsSize = static_cast<std::uint32_t>((imports.size() + 1) * 20);
    std::uint32_t tablesSize = 0;
    for (const TestImport& imp : imports) {
        tablesSize += static_cast<std::uint32_t>((imp.thunks.size() + 1) * thunkSize);
    }
    // Lookup tables first, then address tables, then names.
    const std::uint32_t lookupAt = descriptorsSize;
    const std::uint32_t addressAt = lookupAt + tablesSize;
    Bytes out(addressAt + tablesSize, 0);
    std::uint32_t lookup = lookupAt;
    std::uint32_t address = addressAt;
    for (std::size_t d = 0; d < imports.size(); ++d) {
        const TestImport& imp = imports[d];
        const std::size_t desc = d * 20;
        putLe32(out, desc + 0, imp.useOriginalFirstThunk ? sectionRva + lookup : 0);
        putLe32(out, desc + 16, sectionRva + address);
        for (const TestThunk& thunk : imp.thunks) {
            std::uint64_t value = 0;
            if (thunk.byOrdinal) {
                value =
                    pe32 ? (0x80000000u | thunk.ordinal) : (0x8000000000000000ull | thunk.ordinal);
            } else {
                const std::uint32_t entry = static_cast<std::uint32_t>(out.size());
                putLe16(out, entry, thunk.hint);
                putBytes(out, entry + 2, thunk.name);
                out.push_back(0);
                if (out.size() % 2 != 0) {
                    out.push_back(0);
                }
                value = sectionRva + entry;
            }
            if (pe32) {
                if (imp.useOriginalFirstThunk) {
                    putLe32(out, lookup, static_cast<std::uint32_t>(value));
                }
                putLe32(out, address, static_cast<std::uint32_t>(value));
            } else {
                if (imp.useOriginalFirstThunk) {
                    putLe64(out, lookup, value);
                }
                putLe64(out, address, value);
            }
            lookup += thunkSize;
            address += thunkSize;
        }
        lookup += thunkSize;  // the closing zero entry
        address += thunkSize;
        const std::uint32_t nameAt = static_cast<std::uint32_t>(out.size());
        putBytes(out, nameAt, imp.dll);
        out.push_back(0);
        putLe32(out, desc + 12, sectionRva + nameAt);
    }
    return out;
}

// Lays out a delay-import table as the contents of a section placed at `sectionRva`: the
// ImgDelayDescr records, then the name tables, the address tables, the hint/name entries and
// the DLL names. With `base` non-zero every address is written as `base` + RVA and Attributes
// is 0; otherwise Attributes is 1 (the fields are RVAs).
std::vector<std::uint8_t> buildDidat(const std::vector<TestImport>& imports,
                                     std::uint32_t sectionRva,
                                     bool pe32,
                                     bool virtualAddresses,
                                     std::uint64_t base) {
    const std::uint32_t thunkSize = pe32 ? 4 : 8;
    const std::uint64_t add = virtualAddresses ? base : 0;
    const auto descriptorsSize = static_cast<std::uint32_t>((imports.size() + 1) * 32);
    std::uint32_t tablesSize = 0;
    for (const TestImport& imp : imports) {
        tablesSize += static_cast<std::uint32_t>((imp.thunks.size() + 1) * thunkSize);
    }
    const std::uint32_t namesAt = descriptorsSize;
    const std::uint32_t addressAt = namesAt + tablesSize;
    Bytes out(addressAt + tablesSize, 0);
    std::uint32_t nameTable = namesAt;
    std::uint32_t address = addressAt;
    for (std::size_t d = 0; d < imports.size(); ++d) {
        const TestImport& imp = imports[d];
        const std::size_t desc = d * 32;
        putLe32(out, desc + 0, virtualAddresses ? 0 : 1);
        putLe32(out, desc + 12, static_cast<std::uint32_t>(add + sectionRva + address));
        putLe32(out, desc + 16, static_cast<std::uint32_t>(add + sectionRva + nameTable));
        for (const TestThunk& thunk : imp.thunks) {
            std::uint64_t value = 0;
            if (thunk.byOrdinal) {
                value =
                    pe32 ? (0x80000000u | thunk.ordinal) : (0x8000000000000000ull | thunk.ordinal);
            } else {
                const auto entry = static_cast<std::uint32_t>(out.size());
                putLe16(out, entry, thunk.hint);
                putBytes(out, entry + 2, thunk.name);
                out.push_back(0);
                if (out.size() % 2 != 0) {
                    out.push_back(0);
                }
                value = add + sectionRva + entry;
            }
            if (pe32) {
                putLe32(out, nameTable, static_cast<std::uint32_t>(value));
            } else {
                putLe64(out, nameTable, value);
            }
            // Until the first call the address table leads to the helper's stub: any code
            // address, never a name.
            if (pe32) {
                putLe32(out, address, static_cast<std::uint32_t>(add + 0x1000));
            } else {
                putLe64(out, address, add + 0x1000);
            }
            nameTable += thunkSize;
            address += thunkSize;
        }
        nameTable += thunkSize;  // the closing zero entry
        address += thunkSize;
        const auto dllAt = static_cast<std::uint32_t>(out.size());
        putBytes(out, dllAt, imp.dll);
        out.push_back(0);
        putLe32(out, desc + 4, static_cast<std::uint32_t>(add + sectionRva + dllAt));
    }
    return out;
}

}  // namespace

void putLe16(Bytes& image, std::size_t at, std::uint16_t value) {
    if (image.size() < at + 2) {
        image.resize(at + 2, 0);
    }
    image[at] = static_cast<std::uint8_t>(value);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(Bytes& image, std::size_t at, std::uint32_t value) {
    putLe16(image, at, static_cast<std::uint16_t>(value));
    putLe16(image, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void putLe64(Bytes& image, std::size_t at, std::uint64_t value) {
    putLe32(image, at, static_cast<std::uint32_t>(value));
    putLe32(image, at + 4, static_cast<std::uint32_t>(value >> 32));
}

void putBytes(Bytes& image, std::size_t at, const std::string& bytes) {
    if (image.size() < at + bytes.size()) {
        image.resize(at + bytes.size(), 0);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        image[at + i] = static_cast<std::uint8_t>(bytes[i]);
    }
}

std::uint32_t ntAt(const Bytes& image) {
    return le32(image, 0x3C);
}

std::uint32_t optionalHeaderAt(const Bytes& image) {
    return ntAt(image) + 4 + kFileHeaderSize;
}

std::uint32_t sectionTableAt(const Bytes& image) {
    return optionalHeaderAt(image) + le16(image, ntAt(image) + 20);
}

std::uint32_t dataDirectoryAt(const Bytes& image, int index) {
    const std::uint32_t opt = optionalHeaderAt(image);
    const bool pe32 = le16(image, opt) == 0x10B;
    return opt + (pe32 ? 96u : 112u) + static_cast<std::uint32_t>(index) * 8u;
}

Bytes buildImage(const TestImage& layout) {
    std::vector<TestSection> sections = layout.sections;
    std::uint32_t idataRva = kFirstSectionRva;
    for (const TestSection& s : sections) {
        const auto rawSize = static_cast<std::uint32_t>(s.data.size());
        idataRva +=
            alignUp(s.VirtualSize != 0 ? s.VirtualSize : std::max(rawSize, 1u), kSectionAlignment);
    }
    if (!layout.imports.empty()) {
        TestSection idata;
        idata.name = ".idata";
        idata.Characteristics = 0xC0000040;  // initialized data, read, write
        idata.data = buildIdata(layout.imports, idataRva, layout.pe32);
        sections.push_back(idata);
    }
    std::uint32_t didatRva = kFirstSectionRva;
    for (const TestSection& s : sections) {
        const auto rawSize = static_cast<std::uint32_t>(s.data.size());
        didatRva +=
            alignUp(s.VirtualSize != 0 ? s.VirtualSize : std::max(rawSize, 1u), kSectionAlignment);
    }
    if (!layout.delayImports.empty()) {
        TestSection didat;
        didat.name = ".didat";
        didat.Characteristics = 0xC0000040;  // initialized data, read, write
        didat.data = buildDidat(layout.delayImports, didatRva, layout.pe32,
                                layout.delayVirtualAddresses, layout.ImageBase);
        sections.push_back(didat);
    }

    const std::uint32_t nt = layout.e_lfanew;
    const std::uint32_t opt = nt + 4 + kFileHeaderSize;
    const std::uint16_t optSize = optionalHeaderSize(layout.pe32);
    const std::uint32_t table = opt + optSize;
    const std::uint32_t headersEnd =
        table + static_cast<std::uint32_t>(sections.size()) * kSectionHeaderSize;
    const std::uint32_t sizeOfHeaders =
        alignUp(std::max(headersEnd, kFirstRawOffset), kFileAlignment);

    Bytes image(std::max<std::uint32_t>(sizeOfHeaders, kDosHeaderSize), 0);
    putBytes(image, 0, "MZ");
    putLe32(image, 0x3C, nt);
    putBytes(image, nt, std::string("PE\0\0", 4));
    putLe16(image, nt + 4, layout.Machine != 0 ? layout.Machine : (layout.pe32 ? 0x14C : 0x8664));
    putLe16(image, nt + 6, static_cast<std::uint16_t>(sections.size()));
    putLe16(image, nt + 20, optSize);
    putLe16(image, nt + 22, layout.Characteristics);

    putLe16(image, opt, layout.pe32 ? 0x10B : 0x20B);
    putLe32(image, opt + 32, kSectionAlignment);
    putLe32(image, opt + 36, kFileAlignment);
    putLe32(image, opt + 60, sizeOfHeaders);
    const std::uint32_t directories = opt + (layout.pe32 ? 96u : 112u);
    putLe32(image, opt + (layout.pe32 ? 92u : 108u), 16);  // NumberOfRvaAndSizes
    if (!layout.imports.empty()) {
        putLe32(image, directories + 8, idataRva);
        putLe32(image, directories + 12,
                static_cast<std::uint32_t>((layout.imports.size() + 1) * 20));
    }
    if (!layout.delayImports.empty()) {
        putLe32(image, directories + 13 * 8, didatRva);
        putLe32(image, directories + 13 * 8 + 4,
                static_cast<std::uint32_t>((layout.delayImports.size() + 1) * 32));
    }
    if (layout.pe32) {
        putLe32(image, opt + 28, static_cast<std::uint32_t>(layout.ImageBase));
    } else {
        putLe64(image, opt + 24, layout.ImageBase);
    }
    putLe32(image, directories + 6 * 8, layout.debugDirectoryRva);
    putLe32(image, directories + 6 * 8 + 4, layout.debugDirectorySize);

    std::uint32_t raw = sizeOfHeaders;
    std::uint32_t rva = kFirstSectionRva;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const TestSection& s = sections[i];
        const std::size_t header = table + i * kSectionHeaderSize;
        putBytes(image, header, s.name.substr(0, 8));
        const std::uint32_t rawSize = static_cast<std::uint32_t>(s.data.size());
        const std::uint32_t virtualSize =
            s.VirtualSize != 0 ? s.VirtualSize : std::max(rawSize, 1u);
        putLe32(image, header + 8, virtualSize);
        putLe32(image, header + 12, rva);
        putLe32(image, header + 16, rawSize);
        putLe32(image, header + 20, rawSize != 0 ? raw : 0);
        putLe32(image, header + 36, s.Characteristics);
        if (rawSize != 0) {
            image.resize(raw, 0);
            image.insert(image.end(), s.data.begin(), s.data.end());
            image.resize(alignUp(raw + rawSize, kFileAlignment), 0);
            raw = static_cast<std::uint32_t>(image.size());
        }
        rva += alignUp(std::max(virtualSize, 1u), kSectionAlignment);
    }
    putLe32(image, opt + 56, rva);  // SizeOfImage
    return image;
}

bool writeImageFile(const std::string& path, const Bytes& image) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return out.good();
}

std::filesystem::path scratchFolder(const std::string& name) {
    // One folder per test process, so checkouts tested at once on one machine do not share
    // files in the system's temporary folder; each is removed with what it holds when the
    // process ends.
    struct Made {
        std::vector<std::filesystem::path> folders;
        ~Made() {
            for (const std::filesystem::path& folder : folders) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        }
    };
    static Made made;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (name + "-" + std::to_string(KELV_PROCESS_ID()));
    if (std::find(made.folders.begin(), made.folders.end(), folder) == made.folders.end()) {
        made.folders.push_back(folder);
    }
    std::filesystem::create_directories(folder);
    return folder;
}

std::string utf8Path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

TestSection makeSection(const std::string& name,
                        std::uint32_t characteristics,
                        std::vector<std::uint8_t> data,
                        std::uint32_t virtualSize) {
    TestSection s;
    s.name = name;
    s.Characteristics = characteristics;
    s.data = std::move(data);
    s.VirtualSize = virtualSize;
    return s;
}

std::vector<std::uint8_t> noiseBytes(std::size_t size, std::uint32_t seed) {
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

std::vector<std::uint8_t> codeLikeBytes(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(0x40 + (i * 7) % 16);
    }
    return out;
}

std::vector<std::uint8_t> base64Text(const std::vector<std::uint8_t>& bytes,
                                     std::size_t lineLength) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::size_t onLine = 0;
    auto put = [&](char c) {
        if (lineLength != 0 && onLine == lineLength) {
            out.push_back('\r');
            out.push_back('\n');
            onLine = 0;
        }
        out.push_back(static_cast<std::uint8_t>(c));
        ++onLine;
    };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (n > 1) {
            v |= std::uint32_t{bytes[i + 1]} << 8;
        }
        if (n > 2) {
            v |= bytes[i + 2];
        }
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put(n > 1 ? alphabet[(v >> 6) & 63] : '=');
        put(n > 2 ? alphabet[v & 63] : '=');
    }
    return out;
}

std::vector<std::uint8_t> hexText(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(digits[b & 15]));
    }
    return out;
}

std::vector<std::uint8_t> flatTableBytes(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        // An odd multiplier makes each block of 256 a permutation; the block number shifts it.
        const std::size_t block = i / 256;
        out[i] = static_cast<std::uint8_t>((i % 256) * (2 * block + 167) + block * 61);
    }
    return out;
}

namespace {

struct DecoyDll {
    std::string name;
    std::vector<std::string> functions;
};

// Writes an import table into `mem`, whose byte m lies at RVA `rvaOfStart` + m: descriptors at
// `descriptorsAt`, then lookup tables, address tables and names from `dataAt` on. Returns the
// RVA of the address-table slot of `slotName` (0 when absent).
std::uint32_t writeDecoyTable(Bytes& mem,
                              std::uint32_t rvaOfStart,
                              std::size_t descriptorsAt,
                              std::size_t dataAt,
                              const std::vector<DecoyDll>& dlls,
                              const std::string& slotName) {
    std::uint32_t slot = 0;
    std::size_t at = dataAt;
    auto rva = [rvaOfStart](std::size_t m) { return static_cast<std::uint32_t>(rvaOfStart + m); };
    for (std::size_t d = 0; d < dlls.size(); ++d) {
        const DecoyDll& dll = dlls[d];
        const std::size_t lookup = at;
        const std::size_t address = lookup + (dll.functions.size() + 1) * 8;
        at = address + (dll.functions.size() + 1) * 8;
        for (std::size_t f = 0; f < dll.functions.size(); ++f) {
            const std::size_t entry = at;
            putLe16(mem, entry, 0);
            putBytes(mem, entry + 2, dll.functions[f] + std::string(1, '\0'));
            at = (entry + 2 + dll.functions[f].size() + 1 + 1) & ~std::size_t{1};
            putLe64(mem, lookup + f * 8, rva(entry));
            putLe64(mem, address + f * 8, rva(entry));
            if (dll.functions[f] == slotName) {
                slot = rva(address + f * 8);
            }
        }
        putLe64(mem, lookup + dll.functions.size() * 8, 0);
        putLe64(mem, address + dll.functions.size() * 8, 0);
        const std::size_t name = at;
        putBytes(mem, name, dll.name + std::string(1, '\0'));
        at = (name + dll.name.size() + 1 + 7) & ~std::size_t{7};
        const std::size_t desc = descriptorsAt + d * 20;
        putLe32(mem, desc + 0, rva(lookup));
        putLe32(mem, desc + 12, rva(name));
        putLe32(mem, desc + 16, rva(address));
    }
    putBytes(mem, descriptorsAt + dlls.size() * 20, std::string(20, '\0'));
    return slot;
}

void putDecoySection(Bytes& image,
                     int index,
                     const char* name,
                     std::uint32_t virtualSize,
                     std::uint32_t virtualAddress,
                     std::uint32_t sizeOfRawData,
                     std::uint32_t pointerToRawData,
                     std::uint32_t characteristics) {
    const std::size_t at = 0x148 + static_cast<std::size_t>(index) * 40;
    putBytes(image, at, std::string(name));
    putLe32(image, at + 8, virtualSize);
    putLe32(image, at + 12, virtualAddress);
    putLe32(image, at + 16, sizeOfRawData);
    putLe32(image, at + 20, pointerToRawData);
    putLe32(image, at + 36, characteristics);
}

}  // namespace

namespace {

// Where the runnable images' PE32+ optional header starts.
constexpr std::size_t kRunnableOptionalHeader = 0x58;

// The headers of the runnable x64 console images below, but for NumberOfSections and
// SizeOfImage: e_lfanew 0x40, a PE32+ optional header of 240 bytes at 0x58 (16 data
// directories), the section table at 0x148, code at RVA 0x1000, image base 0x140000000.
void putRunnableHeaders(Bytes& image) {
    putBytes(image, 0, "MZ");
    putLe32(image, 0x3C, 0x40);
    putBytes(image, 0x40, std::string("PE\0\0", 4));
    putLe16(image, 0x44, 0x8664);
    putLe16(image, 0x54, 240);
    putLe16(image, 0x56, 0x0023);  // relocations stripped, executable, large-address aware
    const std::size_t opt = kRunnableOptionalHeader;
    putLe16(image, opt, 0x20B);
    putLe32(image, opt + 16, 0x1000);  // AddressOfEntryPoint
    putLe64(image, opt + 24, 0x140000000ull);
    putLe32(image, opt + 32, 0x1000);  // SectionAlignment
    putLe32(image, opt + 36, 0x200);   // FileAlignment
    putLe16(image, opt + 40, 6);       // MajorOperatingSystemVersion
    putLe16(image, opt + 48, 6);       // MajorSubsystemVersion
    putLe32(image, opt + 60, 0x400);   // SizeOfHeaders
    putLe16(image, opt + 68, 3);       // console
    putLe64(image, opt + 72, 0x100000);
    putLe64(image, opt + 80, 0x1000);
    putLe64(image, opt + 88, 0x100000);
    putLe64(image, opt + 96, 0x1000);
    putLe32(image, opt + 108, 16);
}

}  // namespace

Bytes decoyImportImage(DecoyLayout layout) {
    const std::vector<DecoyDll> real = {
        {"KERNEL32.dll",
         {"ExitProcess", "CreateToolhelp32Snapshot", "TerminateProcess", "DeleteFileA"}},
        {"ADVAPI32.dll", {"OpenSCManagerA"}},
    };
    const std::vector<DecoyDll> decoy = {{"KERNEL32.dll", {"ExitProcess", "GetTickCount"}}};
    Bytes image(0x400, 0);
    putRunnableHeaders(image);
    const std::size_t opt = kRunnableOptionalHeader;

    std::uint32_t slot = 0;
    std::uint32_t importRva = 0;
    std::uint32_t sizeOfImage = 0;
    if (layout == DecoyLayout::UnalignedPointer) {
        // The section's memory is the file from 0x600 (the pointer 0x700 rounded down) on; a
        // reader that takes the pointer as stored sees it from 0x700, 0x100 bytes further.
        Bytes mem(0x700, 0);
        slot = writeDecoyTable(mem, 0x2000, 0, 0x200, real, "ExitProcess");
        writeDecoyTable(mem, 0x2000 - 0x100, 0x100, 0x400, decoy, "");
        putDecoySection(image, 1, ".idata", 0x800, 0x2000, 0x600, 0x700, 0xC0000040);
        image.resize(0x600, 0);
        image.insert(image.end(), mem.begin(), mem.end());
        importRva = 0x2000;
        sizeOfImage = 0x3000;
    } else {
        // .rdata: VirtualSize 0x100 at 0x2000, 0x1200 raw bytes at 0x600 (the decoy at raw
        // offset 0x1000, where a reader that lets the raw data run on finds RVA 0x3000).
        // .idata: the real table at RVA 0x3000, raw data at 0x1800.
        Bytes rdata(0x1200, 0);
        if (layout == DecoyLayout::RawDataPastVirtualSize) {
            writeDecoyTable(rdata, 0x2000, 0x1000, 0x1080, decoy, "");
        }
        Bytes idata(0x400, 0);
        slot = writeDecoyTable(idata, 0x3000, 0, 0x80, real, "ExitProcess");
        putDecoySection(image, 1, ".rdata", 0x100, 0x2000,
                        layout == DecoyLayout::Plain ? 0x200 : 0x1200, 0x600, 0x40000040);
        putDecoySection(image, 2, ".idata", 0x400, 0x3000, 0x400, 0x1800, 0xC0000040);
        image.resize(0x600, 0);
        image.insert(image.end(), rdata.begin(), rdata.end());
        image.insert(image.end(), idata.begin(), idata.end());
        importRva = 0x3000;
        sizeOfImage = 0x4000;
    }
    putLe16(image, 0x46, layout == DecoyLayout::UnalignedPointer ? 2 : 3);
    putLe32(image, opt + 56, sizeOfImage);
    putLe32(image, opt + 112 + 8, importRva);
    putLe32(image, opt + 112 + 12, 3 * 20);
    // .text at 0x1000: sub rsp, 0x28; mov ecx, 42; call [rip + slot]; int3.
    putDecoySection(image, 0, ".text", 0x100, 0x1000, 0x200, 0x400, 0x60000020);
    Bytes code = {0x48, 0x83, 0xEC, 0x28, 0xB9, 0x2A, 0x00, 0x00, 0x00, 0xFF, 0x15};
    const std::uint32_t next = 0x1000 + static_cast<std::uint32_t>(code.size()) + 4;
    putLe32(code, code.size(), slot - next);
    code.push_back(0xCC);
    for (std::size_t i = 0; i < code.size(); ++i) {
        image[0x400 + i] = code[i];
    }
    return image;
}

Bytes zeroTailImportImage(ZeroTailLayout layout) {
    const std::string names[2] = {"VirtualAllocEx", "WriteProcessMemory"};
    Bytes image(0x400, 0);
    putRunnableHeaders(image);
    const std::size_t opt = kRunnableOptionalHeader;
    putLe16(image, 0x46, 4);
    putLe32(image, opt + 56, 0x5000);       // SizeOfImage
    putLe32(image, opt + 112 + 8, 0x2000);  // import directory: .idata
    putLe32(image, opt + 112 + 12, 2 * 20);

    // .idata (RVA 0x2000): the descriptor at 0, the lookup table at 0x40, the address table at
    // 0x80 (ExitProcess, VirtualAllocEx, WriteProcessMemory), ExitProcess's entry at 0xC0, the
    // DLL name at 0xD0, and the first injection name's entry at the end of the section's bytes.
    // .names (RVA 0x3000): the second injection name's entry at the end of its bytes. .fill:
    // letters only, so that in the file each name runs on into letters either way.
    constexpr std::uint8_t kFiller = 'A';
    Bytes sections[2] = {Bytes(0x200, kFiller), Bytes(0x200, kFiller)};
    std::uint32_t entries[2] = {};
    std::uint32_t virtualSizes[2] = {};
    for (int s = 0; s < 2; ++s) {
        // PastRawData: the name's last letter is the last byte of the raw data (0x200), and
        // VirtualSize (0x400) goes on past it. PastVirtualSize: the name's last letter is the
        // last byte of VirtualSize, and the raw data goes on with letters to 0x200.
        const std::size_t end = layout == ZeroTailLayout::PastRawData ? 0x200 : 0x180;
        const std::size_t at = end - names[s].size() - 2;
        putLe16(sections[s], at, 0);
        putBytes(sections[s], at + 2, names[s]);
        entries[s] = (s == 0 ? 0x2000u : 0x3000u) + static_cast<std::uint32_t>(at);
        virtualSizes[s] =
            layout == ZeroTailLayout::PastRawData ? 0x400 : static_cast<std::uint32_t>(end);
    }
    Bytes& idata = sections[0];
    std::fill(idata.begin(), idata.begin() + 0xE0, 0);
    putLe16(idata, 0xC0, 0);
    putBytes(idata, 0xC2, std::string("ExitProcess\0", 12));
    putBytes(idata, 0xD0, std::string("KERNEL32.dll\0", 13));
    const std::uint32_t thunks[3] = {0x20C0, entries[0], entries[1]};
    for (std::size_t i = 0; i < 3; ++i) {
        putLe64(idata, 0x40 + i * 8, thunks[i]);
        putLe64(idata, 0x80 + i * 8, thunks[i]);
    }
    putLe32(idata, 0, 0x2040);   // OriginalFirstThunk
    putLe32(idata, 12, 0x20D0);  // Name
    putLe32(idata, 16, 0x2080);  // FirstThunk
    constexpr std::uint32_t kExitProcess = 0x2080;
    constexpr std::uint32_t kVirtualAllocEx = 0x2088;
    constexpr std::uint32_t kWriteProcessMemory = 0x2090;

    putDecoySection(image, 0, ".text", 0x100, 0x1000, 0x200, 0x400, 0x60000020);
    putDecoySection(image, 1, ".idata", virtualSizes[0], 0x2000, 0x200, 0x600, 0xC0000040);
    putDecoySection(image, 2, ".names", virtualSizes[1], 0x3000, 0x200, 0x800, 0x40000040);
    putDecoySection(image, 3, ".fill", 0x200, 0x4000, 0x200, 0xA00, 0x40000040);

    // .text at 0x1000: p = VirtualAllocEx(-1, 0, 0x1000, MEM_COMMIT | MEM_RESERVE,
    // PAGE_READWRITE); WriteProcessMemory(-1, p, code, 4, 0); ExitProcess(42) when both
    // succeeded, ExitProcess(1) otherwise. Both work on the program's own memory only.
    Bytes code;
    std::vector<std::pair<std::size_t, std::uint32_t>> fixups;  // rel32 at, target RVA
    const auto emit = [&code](std::initializer_list<std::uint8_t> bytes) {
        code.insert(code.end(), bytes);
    };
    const auto ripTo = [&](std::uint32_t target) {
        fixups.emplace_back(code.size(), target);
        emit({0, 0, 0, 0});
    };
    emit({0x48, 0x83, 0xEC, 0x38});                    // sub rsp, 0x38
    emit({0x48, 0xC7, 0xC1, 0xFF, 0xFF, 0xFF, 0xFF});  // mov rcx, -1 (this process)
    emit({0x31, 0xD2});                                // xor edx, edx
    emit({0x41, 0xB8, 0x00, 0x10, 0x00, 0x00});        // mov r8d, 0x1000
    emit({0x41, 0xB9, 0x00, 0x30, 0x00, 0x00});        // mov r9d, 0x3000
    emit({0xC7, 0x44, 0x24, 0x20, 0x04, 0, 0, 0});     // mov dword [rsp + 0x20], 4
    emit({0xFF, 0x15});                                // call [rip + VirtualAllocEx slot]
    ripTo(kVirtualAllocEx);
    emit({0x48, 0x85, 0xC0});  // test rax, rax
    emit({0x74, 0x00});        // jz fail
    const std::size_t firstJump = code.size() - 1;
    emit({0x48, 0x89, 0xC2});                          // mov rdx, rax
    emit({0x48, 0xC7, 0xC1, 0xFF, 0xFF, 0xFF, 0xFF});  // mov rcx, -1
    emit({0x4C, 0x8D, 0x05});                          // lea r8, [rip + code start]
    ripTo(0x1000);
    emit({0x41, 0xB9, 0x04, 0x00, 0x00, 0x00});        // mov r9d, 4
    emit({0x48, 0xC7, 0x44, 0x24, 0x20, 0, 0, 0, 0});  // mov qword [rsp + 0x20], 0
    emit({0xFF, 0x15});                                // call [rip + WriteProcessMemory slot]
    ripTo(kWriteProcessMemory);
    emit({0x85, 0xC0});  // test eax, eax
    emit({0x74, 0x00});  // jz fail
    const std::size_t secondJump = code.size() - 1;
    emit({0xB9, 42, 0, 0, 0});  // mov ecx, 42
    emit({0xFF, 0x15});         // call [rip + ExitProcess slot]
    ripTo(kExitProcess);
    const std::size_t fail = code.size();
    emit({0xB9, 1, 0, 0, 0});  // fail: mov ecx, 1
    emit({0xFF, 0x15});        // call [rip + ExitProcess slot]
    ripTo(kExitProcess);
    emit({0xCC});
    code[firstJump] = static_cast<std::uint8_t>(fail - (firstJump + 1));
    code[secondJump] = static_cast<std::uint8_t>(fail - (secondJump + 1));
    for (const auto& [at, target] : fixups) {
        putLe32(code, at, target - (0x1000 + static_cast<std::uint32_t>(at) + 4));
    }
    Bytes text(0x200, 0);
    std::copy(code.begin(), code.end(), text.begin());
    image.insert(image.end(), text.begin(), text.end());
    image.insert(image.end(), sections[0].begin(), sections[0].end());
    image.insert(image.end(), sections[1].begin(), sections[1].end());
    image.insert(image.end(), 0x200, kFiller);
    return image;
}

std::uint32_t sectionRvaOf(const Bytes& image, std::size_t index) {
    return le32(image, sectionTableAt(image) + index * 40 + 12);
}

Bytes threeSections(bool pe32) {
    TestImage layout;
    layout.pe32 = pe32;
    layout.sections.clear();
    for (const char* name : {".a", ".b", ".c"}) {
        TestSection s;
        s.name = name;
        s.data.assign(0x200, 0xCC);
        layout.sections.push_back(s);
    }
    return buildImage(layout);
}

void putSection(Bytes& image,
                int index,
                std::uint32_t virtualSize,
                std::uint32_t virtualAddress,
                std::uint32_t sizeOfRawData,
                std::uint32_t pointerToRawData) {
    const std::size_t at = sectionTableAt(image) + static_cast<std::size_t>(index) * 40;
    putLe32(image, at + 8, virtualSize);
    putLe32(image, at + 12, virtualAddress);
    putLe32(image, at + 16, sizeOfRawData);
    putLe32(image, at + 20, pointerToRawData);
}

Bytes imageWithText(const std::string& text, TestImage layout) {
    TestSection data;
    data.name = ".rdata";
    data.Characteristics = 0x40000040;
    data.data.assign(text.begin(), text.end());
    layout.sections.push_back(data);
    return buildImage(layout);
}

Idata idataOf(const Bytes& image) {
    const std::uint16_t count = le16(image, ntAt(image) + 6);
    const std::size_t header = sectionTableAt(image) + (count - 1u) * 40u;
    return {header, le32(image, header + 12), le32(image, header + 20)};
}

std::uint32_t appendToIdata(Bytes& image, const Bytes& data) {
    const Idata d = idataOf(image);
    const auto at = static_cast<std::uint32_t>(image.size());
    image.insert(image.end(), data.begin(), data.end());
    const auto size = static_cast<std::uint32_t>(image.size()) - d.raw;
    putLe32(image, d.header + 8, size);
    putLe32(image, d.header + 16, size);
    return d.rva + (at - d.raw);
}

std::uint32_t appendToIdata(Bytes& image, const std::string& data) {
    return appendToIdata(image, Bytes(data.begin(), data.end()));
}

std::vector<std::uint8_t> resourceSectionBytes(
    std::uint32_t sectionRva,
    std::uint16_t type,
    const std::vector<std::vector<std::uint8_t>>& blobs) {
    const auto n = static_cast<std::uint32_t>(blobs.size());
    const std::uint32_t typeDir = 16 + 8;
    const std::uint32_t nameDirs = typeDir + 16 + 8 * n;
    const std::uint32_t dataEntries = nameDirs + 24 * n;
    std::uint32_t blobAt = alignUp(dataEntries + 16 * n, 8);
    Bytes out(blobAt, 0);
    // A directory: 12 bytes of characteristics, time and version, then the number of named
    // entries (0) and of id entries; its entries follow. A subdirectory's offset has the top
    // bit.
    auto directory = [&out](std::uint32_t at, std::uint16_t ids) { putLe16(out, at + 14, ids); };
    directory(0, 1);
    putLe32(out, 16, type);
    putLe32(out, 20, 0x80000000u | typeDir);
    directory(typeDir, static_cast<std::uint16_t>(n));
    for (std::uint32_t i = 0; i < n; ++i) {
        putLe32(out, typeDir + 16 + 8 * i, i + 1);
        putLe32(out, typeDir + 16 + 8 * i + 4, 0x80000000u | (nameDirs + 24 * i));
        directory(nameDirs + 24 * i, 1);
        putLe32(out, nameDirs + 24 * i + 16, 0x409);
        putLe32(out, nameDirs + 24 * i + 20, dataEntries + 16 * i);
        // A data entry: the blob's RVA (not an offset in the section) and its size.
        putLe32(out, dataEntries + 16 * i, sectionRva + blobAt);
        putLe32(out, dataEntries + 16 * i + 4, static_cast<std::uint32_t>(blobs[i].size()));
        out.resize(blobAt, 0);
        out.insert(out.end(), blobs[i].begin(), blobs[i].end());
        blobAt = alignUp(static_cast<std::uint32_t>(out.size()), 8);
    }
    return out;
}

Bytes costlyImportImage(const CostlyImports& costly) {
    constexpr std::uint32_t kRva = kFirstSectionRva;
    const auto namesCount =
        static_cast<std::uint32_t>(std::max<std::size_t>(costly.names.size(), 1));
    const std::uint32_t descriptors = costly.descriptors + 1;  // the plain one first
    // Descriptors (and the closing one), the plain lookup table, the shared table, the names.
    const std::uint32_t plainAt = (descriptors + 1) * 20;
    const auto plainSize = static_cast<std::uint32_t>((costly.plain.size() + 1) * 8);
    const std::uint32_t sharedAt = plainAt + plainSize;
    const std::uint32_t namesAt = alignUp(sharedAt + (costly.thunks + 1) * 8, 16);
    Bytes data(namesAt, 0);
    std::vector<std::uint32_t> entries;
    for (std::uint32_t n = 0; n < namesCount; ++n) {
        const std::uint32_t at = namesAt + n * costly.gap;
        entries.push_back(kRva + at);
        putLe16(data, at, 1);
        putBytes(data, at + 2, costly.names.empty() ? std::string() : costly.names[n]);
        putLe16(data, at + 2 + (costly.names.empty() ? 0 : costly.names[n].size()), 0);
    }
    std::uint32_t plainNames = static_cast<std::uint32_t>(data.size());
    putLe32(data, 0, kRva + plainAt);
    putLe32(data, 16, kRva + plainAt);
    putLe32(data, 12, kRva + plainAt + plainSize - 8);  // Name: any mapped bytes
    for (std::size_t i = 0; i < costly.plain.size(); ++i) {
        putLe64(data, plainAt + i * 8, kRva + plainNames);
        putLe16(data, plainNames, 1);
        putBytes(data, plainNames + 2, costly.plain[i]);
        plainNames += static_cast<std::uint32_t>(costly.plain[i].size()) + 3;
        putLe16(data, plainNames, 0);
        plainNames += plainNames % 2;
    }
    for (std::uint32_t d = 0; d < costly.descriptors; ++d) {
        const std::size_t desc = (d + 1) * 20;
        putLe32(data, desc, kRva + sharedAt + std::min(d, costly.thunks) * 8);
        putLe32(data, desc + 12, kRva + plainAt + plainSize - 8);
        putLe32(data, desc + 16, kRva + sharedAt);
    }
    for (std::uint32_t i = 0; i < costly.thunks; ++i) {
        const std::uint32_t shift = costly.spread > 1 ? (i / namesCount) % costly.spread : 0;
        putLe64(data, sharedAt + std::size_t{i} * 8, entries[i % namesCount] + shift);
    }
    data.resize(alignUp(static_cast<std::uint32_t>(data.size()), 16), 0);
    TestImage layout;
    layout.sections = {makeSection(".idata", 0xC0000040, std::move(data))};
    Bytes image = buildImage(layout);
    putLe32(image, dataDirectoryAt(image, 1), kRva);
    putLe32(image, dataDirectoryAt(image, 1) + 4, (descriptors + 1) * 20);
    return image;
}

Bytes scatteredImportImage(std::uint32_t thunks) {
    constexpr std::uint32_t kRva = kFirstSectionRva;
    constexpr std::uint32_t kSlot = 12;
    const std::uint32_t tableAt = 2 * 20;
    const std::uint32_t namesAt = tableAt + (thunks + 1) * 4;
    std::uint32_t slots = 1;
    while (slots < thunks) {
        slots *= 2;
    }
    Bytes data(namesAt + std::size_t{slots} * kSlot, 0);
    putLe32(data, 0, kRva + tableAt);
    putLe32(data, 12, kRva + namesAt);
    putLe32(data, 16, kRva + tableAt);
    const std::uint32_t mask = slots - 1;
    for (std::uint32_t i = 0; i < thunks; ++i) {
        // An odd multiplier permutes the slots of a power-of-two area.
        const std::uint32_t slot = (i * 2654435761u) & mask;
        const std::uint32_t at = namesAt + slot * kSlot;
        putLe32(data, tableAt + std::size_t{i} * 4, kRva + at);
        char name[16];
        std::snprintf(name, sizeof name, "F%06x", static_cast<unsigned>(i & 0xFFFFFF));
        putBytes(data, at + 2, name);
    }
    TestImage layout;
    layout.pe32 = true;
    layout.sections = {makeSection(".idata", 0xC0000040, std::move(data))};
    Bytes image = buildImage(layout);
    putLe32(image, dataDirectoryAt(image, 1), kRva);
    putLe32(image, dataDirectoryAt(image, 1) + 4, 40);
    return image;
}

Bytes hollowImage(std::uint32_t sectionSize) {
    TestImage layout;
    layout.sections = {makeSection(".data", 0xC0000040, {})};
    Bytes image = buildImage(layout);
    const std::size_t header = sectionTableAt(image);
    putLe32(image, header + 8, sectionSize);
    putLe32(image, header + 16, sectionSize);
    putLe32(image, header + 20, 0x1000);
    putLe32(image, optionalHeaderAt(image) + 56,
            kFirstSectionRva + alignUp(sectionSize, kSectionAlignment));
    image.resize(0x1000, 0);
    return image;
}

bool writeSparseImage(const std::string& path, const Bytes& image, std::uint64_t fileSize) {
    if (!writeImageFile(path, image)) {
        return false;
    }
    std::error_code error;
    std::filesystem::resize_file(std::filesystem::u8path(path), fileSize, error);
    return !error;
}
