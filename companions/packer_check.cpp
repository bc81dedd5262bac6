#include "packer_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>

#include "file_stream.h"
#include "import_walker.h"

namespace {

// Section names that packers and protectors give their sections, compared after ASCII
// lower-casing. Names that compilers also use (".stab" for debug information, for one) stay out.
const std::set<std::string>& packerSectionNames() {
    static const std::set<std::string> names = {
        "upx0",    "upx1",     "upx2",     "upx!",     ".upx",     ".aspack", ".adata",
        "aspack",  ".mpress1", ".mpress2", ".petite",  "pec1",     "pec2",    "pec2to",
        ".nsp0",   ".nsp1",    ".nsp2",    "nsp0",     "nsp1",     "nsp2",    "fsg!",
        ".packed", ".perplex", "mew",      "kkrunchy", ".themida", "themida", ".vmp0",
        ".vmp1",   ".vmp2",    ".enigma1", ".enigma2", ".yp",      ".y0da",   "pelocknt",
        ".spack",  ".upack",   ".bydwing", "pebundle", "pepack!!", ".svkp",   ".taz",
        ".maskpe", ".sforce3", "rcryptor", ".rpcrypt", ".ccg",     ".boom",   "bitarts",
        "!epack",  ".winlice", "winlicen", ".neolite", "neolite",  ".mackt",  ".pelock",
        ".seau",   ".charmve",
    };
    return names;
}

// What a packed program still needs to import: loading libraries and finding functions at run
// time, making memory writable and executable, and leaving.
const std::set<std::string>& loaderFunctions() {
    static const std::set<std::string> names = {
        "LoadLibraryA",           "LoadLibraryW",   "LoadLibraryExA",
        "LoadLibraryExW",         "GetProcAddress", "GetModuleHandleA",
        "GetModuleHandleW",       "VirtualAlloc",   "VirtualFree",
        "VirtualProtect",         "ExitProcess",    "LdrLoadDll",
        "LdrGetProcedureAddress",
    };
    return names;
}

const std::set<std::string>& libraryLoaders() {
    static const std::set<std::string> names = {
        "LoadLibraryA",     "LoadLibraryW",     "LoadLibraryExA", "LoadLibraryExW",
        "GetModuleHandleA", "GetModuleHandleW", "LdrLoadDll",
    };
    return names;
}

const std::set<std::string>& functionFinders() {
    static const std::set<std::string> names = {"GetProcAddress", "LdrGetProcedureAddress"};
    return names;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The section name up to its first zero byte (all eight bytes when there is none).
std::string sectionName(const PeSection& s) {
    const auto* end = std::find(std::begin(s.Name), std::end(s.Name), std::uint8_t{0});
    return std::string(reinterpret_cast<const char*>(s.Name),
                       static_cast<std::size_t>(end - std::begin(s.Name)));
}

// Report text: control and non-ASCII bytes become '?', so a name from the file stays on its
// line and cannot pose as a result line.
std::string printable(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        out += (byte >= 0x20 && byte < 0x7F) ? c : '?';
    }
    return out;
}

std::string hex(std::uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + out;
}

// Two decimals, rounded half up, built by hand so that every C runtime prints the same text.
std::string twoDecimals(double value) {
    const auto hundredths = static_cast<long long>(std::floor(value * 100.0 + 0.5));
    const long long whole = hundredths / 100;
    const long long part = hundredths % 100;
    return std::to_string(whole) + "." + (part < 10 ? "0" : "") + std::to_string(part);
}

// Names imported by name, the number of descriptors and the entries imported by ordinal.
struct Imports {
    std::size_t dlls = 0;
    std::size_t ordinals = 0;
    std::set<std::string> names;
};

// Walks the import directory with the common walker, if the image declares one. Damaged
// descriptors, thunk tables and names are skipped and the walk goes on.
bool walkImports(const PeLayout& layout, const ReadAt& read, Imports& imports) {
    std::uint32_t declared = 0;
    IMAGE_DATA_DIRECTORY directory{};
    const std::size_t entryEnd =
        optionalFieldOffset(layout, offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory),
                            offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)) -
        offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
        (IMAGE_DIRECTORY_ENTRY_IMPORT + 1) * sizeof(IMAGE_DATA_DIRECTORY);
    if (!numberOfRvaAndSizes(layout, declared) || declared <= IMAGE_DIRECTORY_ENTRY_IMPORT ||
        entryEnd > layout.SizeOfOptionalHeader ||
        !dataDirectory(layout, IMAGE_DIRECTORY_ENTRY_IMPORT, directory) ||
        directory.VirtualAddress == 0 || directory.Size == 0) {
        return false;
    }
    ImportVisitor visitor;
    visitor.descriptor = [&imports] { ++imports.dlls; };
    visitor.ordinal = [&imports] { ++imports.ordinals; };
    visitor.name = [&imports](const std::string& name) {
        if (!name.empty()) {
            imports.names.insert(name);
        }
    };
    return walkImports(layout, read, visitor) != ImportWalk::NoTable;
}

// The first section whose memory span holds `rva`, as the loader would find it.
const PeSection* sectionAt(const PeLayout& layout, std::uint32_t rva) {
    for (const PeSection& s : layout.sections) {
        const std::uint64_t start = s.VirtualAddress;
        const std::uint64_t span = std::max(s.VirtualSize, s.SizeOfRawData);
        if (rva >= start && rva < start + span) {
            return &s;
        }
    }
    return nullptr;
}

bool unknown(PackerReport& report, const std::string& reason) {
    report = PackerReport{};
    report.reasons.push_back(reason);
    return false;
}

}  // namespace

bool sampledEntropy(const ReadAt& read,
                    std::uint64_t fileSize,
                    std::uint64_t offset,
                    std::uint64_t length,
                    double& bits) {
    if (offset >= fileSize) {
        return false;
    }
    length = std::min(length, fileSize - offset);
    if (length < kEntropyMinBytes) {
        return false;
    }
    constexpr std::uint64_t kSample = std::uint64_t{kEntropyBlockBytes} * kEntropyBlocks;
    std::array<std::uint64_t, 256> counts{};
    std::uint64_t total = 0;
    Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kEntropyBlockBytes)));
    auto tally = [&](std::uint64_t at, std::uint64_t size) {
        while (size > 0) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
            const std::size_t got = read(at, buffer.data(), want);
            for (std::size_t i = 0; i < got; ++i) {
                ++counts[buffer[i]];
            }
            total += got;
            if (got < want) {
                return;
            }
            at += got;
            size -= got;
        }
    };
    if (length <= kSample) {
        tally(offset, length);
    } else {
        const std::uint64_t step = length / kEntropyBlocks;
        for (std::uint32_t i = 0; i < kEntropyBlocks; ++i) {
            tally(offset + i * step, kEntropyBlockBytes);
        }
    }
    if (total == 0) {
        return false;
    }
    double result = 0.0;
    for (std::uint64_t c : counts) {
        if (c != 0) {
            const double p = static_cast<double>(c) / static_cast<double>(total);
            result -= p * std::log2(p);
        }
    }
    bits = result;
    return true;
}

bool checkPacking(const ReadAt& read, std::uint64_t fileSize, PackerReport& report) {
    PeLayout layout;
    if (!decodePeLayout(read, fileSize, layout)) {
        return unknown(report, "not a PE image (no \"MZ\" header with a \"PE\" signature)");
    }
    std::uint16_t magic = 0;
    if (!ntField16(layout, offsetof(IMAGE_NT_HEADERS64, OptionalHeader), magic)) {
        return unknown(report, "not a PE image (the headers are cut short)");
    }
    if (layout.magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC &&
        layout.magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        return unknown(report, "not a PE image (optional header magic " + hex(layout.magic) + ")");
    }
    std::uint32_t entry = 0;
    if (!ntField32(
            layout,
            optionalFieldOffset(layout, offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint),
                                offsetof(IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint)),
            entry)) {
        return unknown(report, "not a PE image (the headers are cut short)");
    }
    if (layout.sections.empty()) {
        return unknown(report, "not a PE image (no section table)");
    }
    report = PackerReport{};

    std::string packerNames;
    for (const PeSection& s : layout.sections) {
        if (packerSectionNames().count(lowerAscii(sectionName(s))) != 0) {
            packerNames += (packerNames.empty() ? "\"" : ", \"") + printable(sectionName(s)) + "\"";
        }
    }
    if (!packerNames.empty()) {
        report.points += 2;
        report.reasons.push_back("packer section names: " + packerNames);
    }

    const std::size_t judged = std::min(layout.sections.size(), kMaxJudgedSections);
    for (std::size_t i = 0; i < judged; ++i) {
        const PeSection& s = layout.sections[i];
        const bool executable =
            (s.Characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE)) != 0;
        // Icons and other resources are often compressed already; other data rarely is.
        if (!executable && lowerAscii(sectionName(s)) == ".rsrc") {
            continue;
        }
        double bits = 0.0;
        if (!sampledEntropy(read, fileSize, s.PointerToRawData, s.SizeOfRawData, bits) ||
            bits < kHighEntropy) {
            continue;
        }
        const std::string name = printable(sectionName(s));
        if (executable) {
            report.points += 2;
            report.reasons.push_back("executable section \"" + name + "\" has entropy " +
                                     twoDecimals(bits) + ": compressed or encrypted");
        } else {
            report.points += 1;
            report.reasons.push_back("section \"" + name + "\" has entropy " + twoDecimals(bits) +
                                     ": compressed or encrypted data");
        }
    }

    if (entry != 0) {
        const PeSection* holder = sectionAt(layout, entry);
        if (holder == nullptr) {
            report.points += 2;
            report.reasons.push_back("entry point " + hex(entry) + " lies in no section");
        } else if ((holder->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0) {
            report.points += 2;
            report.reasons.push_back("entry point " + hex(entry) + " lies in section \"" +
                                     printable(sectionName(*holder)) +
                                     "\", which is not executable");
        }
    }

    Imports imports;
    if (walkImports(layout, read, imports)) {
        report.importTable = true;
        std::size_t others = imports.ordinals;
        std::string loaders;
        bool loadsLibraries = false;
        bool findsFunctions = false;
        for (const std::string& name : imports.names) {
            if (loaderFunctions().count(name) == 0) {
                ++others;
                continue;
            }
            loaders += (loaders.empty() ? "" : ", ") + name;
            loadsLibraries = loadsLibraries || libraryLoaders().count(name) != 0;
            findsFunctions = findsFunctions || functionFinders().count(name) != 0;
        }
        // A packer keeps the loader functions and at most one function from each other DLL,
        // so that the loader maps it.
        const std::size_t allowed = std::max<std::size_t>(2, imports.dlls - 1);
        if (loadsLibraries && findsFunctions && others <= allowed) {
            report.points += 2;
            report.reasons.push_back("the import table is reduced to loader functions (" +
                                     printable(loaders) + ") and " + std::to_string(others) +
                                     " other entries from " + std::to_string(imports.dlls) +
                                     " DLLs");
        }
        report.importedNames = std::move(imports.names);
    }
    report.verdict = report.points >= kPackedFrom ? "SUSPICIOUS" : "CLEAN";
    return true;
}

bool checkPackingFile(const std::string& path, PackerReport& report) {
    try {
        InputFile file;
        if (!openInputFile(path, ReadPattern::Positioned, file)) {
            return unknown(report, "the file cannot be read");
        }
        if (file.size == 0) {
            return unknown(report, "the file is empty");
        }
        const bool checked = checkPacking(readerFor(file), file.size, report);
        if (file.failed) {
            return unknown(report, "the file cannot be read");
        }
        return checked;
    } catch (const std::exception&) {
        // Memory running out.
        return unknown(report, "the file cannot be read");
    }
}

std::string formatPackerReport(const PackerReport& report) {
    std::string out = "Result: " + report.verdict + "\n";
    for (const std::string& reason : report.reasons) {
        out += "Reason: " + printable(reason) + "\n";
    }
    if (report.verdict != "UNKNOWN") {
        out += "Points: " + std::to_string(report.points) + " (suspicious from " +
               std::to_string(kPackedFrom) + ")\n";
        out += "FILE_MODIFIED=NO\n";
    }
    return out;
}
#include "file_stream.h"
#include "import_walker.h"
