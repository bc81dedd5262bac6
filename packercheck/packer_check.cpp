#include "packer_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <unordered_set>

#include "evidence_source.h"
#include "file_stream.h"
#include "import_walker.h"
#include "lower_string.h"
#include "report_text.h"
#include "resource_walk.h"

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

const std::set<std::string>& libraryLoaders() {
    static const std::set<std::string> names = {
        "LoadLibraryA",     "LoadLibraryW",     "LoadLibraryExA", "LoadLibraryExW",
        "GetModuleHandleA", "GetModuleHandleW", "LdrLoadDll",
    };
    return names;
}

// What a packed program still needs to import: loading libraries and finding functions at run
// time, making memory writable and executable, and leaving.
const std::set<std::string>& loaderFunctions() {
    static const std::set<std::string> names = [] {
        std::set<std::string> all = {"VirtualAlloc", "VirtualFree", "VirtualProtect",
                                     "ExitProcess"};
        all.insert(libraryLoaders().begin(), libraryLoaders().end());
        all.insert(functionFinders().begin(), functionFinders().end());
        return all;
    }();
    return names;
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
    return reportText(raw, ReportText::AsciiOnly);
}

// Two decimals, rounded half up, built by hand so that every C runtime prints the same text.
std::string twoDecimals(double value) {
    const auto hundredths = static_cast<long long>(std::floor(value * 100.0 + 0.5));
    const long long whole = hundredths / 100;
    const long long part = hundredths % 100;
    return std::to_string(whole) + "." + (part < 10 ? "0" : "") + std::to_string(part);
}

// Distinct names kept; past this, a table is far too rich for either import sign, and further
// names are counted per entry.
constexpr std::size_t kKeptImportNames = 4096;

// What one sign found: its points and one reason per finding, in report order.
struct Sign {
    int points = 0;
    std::vector<std::string> reasons;
};

// What the signs read of the image.
struct Image {
    const PeLayout& layout;
    const ReadAt& read;
    std::uint64_t fileSize;
    std::uint32_t entry;
    // The TLS callbacks' RVAs: the loader calls each before the entry point, so each is an
    // entry point as well.
    std::vector<std::uint32_t> callbacks;
    const StoredRanges& stored;
    const CountedImports* counted;  // the import table counted by the caller, or null
};

// The most TLS callbacks read: ordinary programs have one or two.
constexpr std::size_t kMaxTlsCallbacks = 64;

// The RVAs of the TLS callbacks that the TLS directory lists: its AddressOfCallBacks (a
// virtual address, like every address in the directory) points to a zero-ended array of
// virtual addresses. An address below ImageBase or 4 GiB or more above it reaches nothing and
// ends the array, as does a part of the array that the file does not hold.
std::vector<std::uint32_t> tlsCallbacks(const PeLayout& layout, const ReadAt& read) {
    std::vector<std::uint32_t> out;
    pe::IMAGE_DATA_DIRECTORY tls{};
    std::uint32_t at = 0;
    if (!declaredDirectory(layout, pe::kTlsDirectory, tls) ||
        !rvaToOffset(layout, tls.VirtualAddress, at)) {
        return out;
    }
    const bool pe32 = isPe32(layout);
    const std::size_t width = pe32 ? 4 : 8;
    // ImageBase: 32 bits in PE32, 64 in PE32+ (read as two halves).
    const std::size_t baseField =
        optionalFieldOffset(layout, offsetof(pe::IMAGE_OPTIONAL_HEADER32, ImageBase),
                            offsetof(pe::IMAGE_OPTIONAL_HEADER64, ImageBase));
    std::uint32_t baseLow = 0;
    std::uint32_t baseHigh = 0;
    if (!ntField32(layout, baseField, baseLow) ||
        (!pe32 && !ntField32(layout, baseField + 4, baseHigh))) {
        return out;
    }
    const std::uint64_t imageBase = (std::uint64_t{baseHigh} << 32) | baseLow;
    auto toRva = [imageBase](std::uint64_t va, std::uint32_t& rva) {
        if (va < imageBase || va - imageBase > 0xFFFFFFFFull) {
            return false;
        }
        rva = static_cast<std::uint32_t>(va - imageBase);
        return true;
    };
    auto readVa = [&read, width](std::uint64_t offset, std::uint64_t& va) {
        std::uint8_t bytes[8] = {};
        if (read(offset, bytes, width) != width) {
            return false;
        }
        va = 0;
        for (std::size_t i = width; i-- > 0;) {
            va = (va << 8) | bytes[i];
        }
        return true;
    };
    // AddressOfCallBacks is the fourth field: 12 bytes in (PE32) or 24 (PE32+).
    std::uint64_t arrayVa = 0;
    std::uint32_t arrayRva = 0;
    if (!readVa(std::uint64_t{at} + 3 * width, arrayVa) || !toRva(arrayVa, arrayRva)) {
        return out;
    }
    for (std::size_t i = 0; i < kMaxTlsCallbacks; ++i) {
        std::uint32_t slot = 0;
        std::uint64_t va = 0;
        std::uint32_t rva = 0;
        if (arrayRva > 0xFFFFFFFFu - i * width ||
            !rvaToOffset(layout, static_cast<std::uint32_t>(arrayRva + i * width), slot) ||
            !readVa(slot, va) || va == 0 || !toRva(va, rva)) {
            break;
        }
        out.push_back(rva);
    }
    return out;
}

bool executableSection(const PeSection& s) {
    return (s.Characteristics & (pe::kSectionExecute | pe::kSectionCode)) != 0;
}

// Adds the file range of the `size` bytes at `rva`, cut at the end of the file.
void addRange(const PeLayout& layout,
              std::uint32_t rva,
              std::uint32_t size,
              std::vector<FileRange>& out) {
    std::uint32_t from = 0;
    if (size != 0 && rvaToOffset(layout, rva, from)) {
        out.push_back({from, std::min<std::uint64_t>(std::uint64_t{from} + size, layout.fileSize)});
    }
}

// Sorts ranges and merges those that overlap or touch.
std::vector<FileRange> merged(std::vector<FileRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const FileRange& a, const FileRange& b) { return a.begin < b.begin; });
    std::vector<FileRange> out;
    for (const FileRange& r : ranges) {
        if (!out.empty() && r.begin <= out.back().end) {
            out.back().end = std::max(out.back().end, r.end);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

// Resource types whose data has a format of its own (icons, bitmaps, dialogs, strings, version
// information, manifests...): their data is exempt. RT_RCDATA (10) and types of a program's own
// (named, or an id Windows does not define) carry whatever the program put there, and are
// judged like any other data.
bool formattedResourceType(const ResourceData& r) {
    // Bits 1-9, 11, 12, 14, 16, 17 and 19-24: RT_CURSOR to RT_ACCELERATOR, RT_MESSAGETABLE,
    // RT_GROUP_CURSOR, RT_GROUP_ICON, RT_VERSION, RT_DLGINCLUDE, RT_PLUGPLAY to RT_MANIFEST.
    constexpr std::uint32_t kFormattedTypes = 0x01FB5BFE;
    return !r.namedType && r.type < 32 && ((kFormattedTypes >> r.type) & 1u) != 0;
}

// The raw data of a section in the file, [begin, end), cut at the end of the file.
FileRange rawRange(const PeSection& s, std::uint64_t fileSize) {
    const std::uint64_t begin = std::min<std::uint64_t>(s.PointerToRawData, fileSize);
    return {begin, std::min<std::uint64_t>(begin + s.SizeOfRawData, fileSize)};
}

// `ranges` without the bytes of `cut` (both sorted and merged), in one pass over both.
std::vector<FileRange> without(const std::vector<FileRange>& ranges,
                               const std::vector<FileRange>& cut) {
    std::vector<FileRange> out;
    std::size_t c = 0;
    for (FileRange r : ranges) {
        while (c < cut.size() && cut[c].end <= r.begin) {
            ++c;
        }
        for (std::size_t k = c; k < cut.size() && cut[k].begin < r.end; ++k) {
            if (cut[k].begin > r.begin) {
                out.push_back({r.begin, cut[k].begin});
            }
            r.begin = std::max(r.begin, std::min(r.end, cut[k].end));
            if (cut[k].end <= r.end) {
                c = k + 1;  // the later ranges start past it
            }
        }
        if (r.begin < r.end) {
            out.push_back(r);
        }
    }
    return out;
}

// The file ranges whose high entropy says nothing about packing:
//  - resource data of formatted types that the resource directory describes, where it lies in
//    the section that holds the directory itself (as linkers lay resources out): a directory
//    that "describes" bytes elsewhere exempts nothing there;
//  - a .NET assembly's managed resources (images, compressed archives) and its metadata, which
//    its runtime header describes in the Resources and MetaData fields (RVA and size) of the
//    CLI header that data directory 14 points to.
// Bytes of an executable section are never exempt as resources: code is not resource data.
std::vector<FileRange> exemptRanges(const Image& image) {
    const PeLayout& layout = image.layout;
    std::vector<FileRange> resources;
    std::uint32_t root = 0;
    std::vector<ResourceData> entries;
    walkResources(layout, image.read, root, entries);
    const PeSection* home = root != 0 ? sectionHolding(layout, root) : nullptr;
    if (home != nullptr && !executableSection(*home)) {
        const FileRange homeRaw = rawRange(*home, image.fileSize);
        std::vector<FileRange> found;
        for (const ResourceData& r : entries) {
            if (formattedResourceType(r)) {
                addRange(layout, r.rva, r.size, found);
            }
        }
        for (FileRange& r : found) {
            r.begin = std::max(r.begin, homeRaw.begin);
            r.end = std::min(r.end, homeRaw.end);
            if (r.begin < r.end) {
                resources.push_back(r);
            }
        }
        std::vector<FileRange> code;
        for (const PeSection& s : layout.sections) {
            if (executableSection(s)) {
                code.push_back(rawRange(s, image.fileSize));
            }
        }
        resources = without(merged(std::move(resources)), merged(std::move(code)));
    }
    pe::IMAGE_COR20_HEADER cli{};
    if (readCliHeader(layout, image.read, cli) >=
        offsetof(pe::IMAGE_COR20_HEADER, Resources) + sizeof(pe::IMAGE_DATA_DIRECTORY)) {
        addRange(layout, cli.Resources.VirtualAddress, cli.Resources.Size, resources);
        // The metadata: its blob and string heaps hold keys, hashes and names, data of the
        // runtime's own format.
        addRange(layout, cli.MetaData.VirtualAddress, cli.MetaData.Size, resources);
    }
    return merged(std::move(resources));
}

// The overlay: the bytes past the end of the last section's raw data, which the loader does not
// map. Installers and self-extracting archives keep their payload there, and so can a stub.
// The certificate table (data directory 4, whose address is a file offset) lies there too and
// is left out of it; empty when the file ends with the sections.
FileRange overlayRange(const Image& image, std::vector<FileRange>& exempt) {
    std::uint64_t start = 0;
    for (const PeSection& s : image.layout.sections) {
        if (s.SizeOfRawData != 0) {
            start = std::max(start, rawRange(s, image.fileSize).end);
        }
    }
    if (start == 0 || start >= image.fileSize) {
        return {};
    }
    pe::IMAGE_DATA_DIRECTORY certificates{};
    if (declaredDirectory(image.layout, pe::kSecurityDirectory, certificates) &&
        certificates.Size != 0) {
        const std::uint64_t begin = std::max<std::uint64_t>(certificates.VirtualAddress, start);
        const std::uint64_t end = std::min<std::uint64_t>(
            std::uint64_t{certificates.VirtualAddress} + certificates.Size, image.fileSize);
        if (begin < end) {
            exempt.push_back({begin, end});
            exempt = merged(std::move(exempt));
        }
    }
    return {start, image.fileSize};
}

// The findings of each section. The sections' raw data is visited in file order and each
// byte of the file is read at most once: where raw data overlaps, the overlap is judged with the
// section that reaches it first in file order (an executable one first when two start together).
std::vector<RangeFindings> sectionFindings(const Image& image,
                                           EntropyScanner& scanner,
                                           const std::vector<FileRange>& exempt) {
    const std::vector<PeSection>& sections = image.layout.sections;
    std::vector<RangeFindings> out(sections.size());
    std::vector<std::size_t> order(sections.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (sections[a].PointerToRawData != sections[b].PointerToRawData) {
            return sections[a].PointerToRawData < sections[b].PointerToRawData;
        }
        return executableSection(sections[a]) && !executableSection(sections[b]);
    });
    std::uint64_t judgedUpTo = 0;
    for (std::size_t i : order) {
        const std::uint64_t start = sections[i].PointerToRawData;
        const std::uint64_t end =
            std::min<std::uint64_t>(start + sections[i].SizeOfRawData, image.fileSize);
        const std::uint64_t from = std::max(start, judgedUpTo);
        if (from >= end) {
            continue;
        }
        out[i] = scanner.scan(from, end - from, exempt);
        judgedUpTo = end;
    }
    return out;
}

// The section whose entry point it is, and whether the image's code sits where an unpacking
// stub puts it: in a writable section, or in an executable section that follows data sections
// after the first executable one (packers append their stub to the table). Code sections that
// follow each other are one program's code: Delphi puts its start-up code in ".itext" right
// after ".text".
std::string stubCodePlacement(const PeLayout& layout,
                              std::uint32_t entry,
                              const std::string& what = "the entry point") {
    if (entry == 0) {
        return {};
    }
    const PeSection* holder = sectionHolding(layout, entry);
    if (holder == nullptr || (holder->Characteristics & pe::kSectionExecute) == 0) {
        return {};  // a sign of its own
    }
    if ((holder->Characteristics & pe::kSectionWrite) != 0) {
        return what + " lies in the writable section \"" + printable(sectionName(*holder)) + "\"";
    }
    const PeSection* firstCode = nullptr;
    bool dataBetween = false;
    for (const PeSection& s : layout.sections) {
        const bool code = (s.Characteristics & (pe::kSectionExecute | pe::kSectionCode)) != 0;
        if (firstCode == nullptr) {
            firstCode = code ? &s : nullptr;
            if (&s == holder) {
                return {};
            }
            continue;
        }
        if (&s == holder) {
            break;
        }
        dataBetween = dataBetween || !code;
    }
    if (firstCode != nullptr && firstCode != holder && dataBetween) {
        return what + " lies in \"" + printable(sectionName(*holder)) +
               "\", after the executable section \"" + printable(sectionName(*firstCode)) + "\"";
    }
    return {};
}

bool unknown(PackerReport& report, const std::string& reason) {
    report = PackerReport{};
    report.reasons.push_back(reason);
    return false;
}

}  // namespace

const std::unordered_set<std::string>& functionFinders() {
    static const std::unordered_set<std::string> names = {
        "GetProcAddress", "LdrGetProcedureAddress", "LdrGetProcedureAddressEx",
        "LdrGetProcedureAddressForCaller"};
    return names;
}

void ImportCounter::descriptor() {
    ++imports_.dlls;
}

void ImportCounter::ordinal() {
    ++imports_.ordinals;
}

void ImportCounter::name(const std::string& name) {
    if (name.empty()) {
        return;
    }
    if (kept_.size() < kKeptImportNames) {
        if (kept_.insert(name).second) {
            imports_.names.insert(name);
            screen_.add(name);
        }
    } else if (!screen_.mayHold(name) || kept_.count(name) == 0) {
        ++imports_.uncounted;
    }
}

void ImportCounter::longName() {
    ++imports_.uncounted;
}

bool countImports(const PeLayout& layout, const ReadAt& read, Imports& imports) {
    ImportCounter counter;
    ImportVisitor visitor;
    visitor.descriptor = [&counter] { counter.descriptor(); };
    visitor.ordinal = [&counter] { counter.ordinal(); };
    visitor.name = [&counter](const std::string& name) { counter.name(name); };
    visitor.longName = [&counter] { counter.longName(); };
    // A walk cut at its bound still gives what it read: far more entries than either sign
    // allows.
    const bool walked = walkImports(layout, read, visitor, kImportNameLimit) != ImportWalk::NoTable;
    imports = counter.imports();
    return walked;
}

namespace {

Sign packerNameSign(const PeLayout& layout) {
    Sign sign;
    std::string names;
    for (const PeSection& s : layout.sections) {
        if (packerSectionNames().count(lowerString(sectionName(s))) != 0) {
            names += (names.empty() ? "\"" : ", \"") + printable(sectionName(s)) + "\"";
        }
    }
    if (!names.empty()) {
        sign.points = 2;
        sign.reasons.push_back("packer section names: " + names);
    }
    return sign;
}

// What the import table says: the loader-only sign, and whether the imports are those of an
// unpacking stub (a library loader, a function finder, and loader or memory functions at
// least as many as every other entry together), in words, empty when not.
struct ImportFindings {
    Sign loaderOnly;
    std::string stub;
    // The table's entries (0 when the image has none), and whether it imports a function that
    // makes memory to run code in (VirtualAlloc, VirtualProtect).
    std::size_t entries = 0;
    bool memory = false;
};

ImportFindings importFindings(const Image& image) {
    ImportFindings found;
    Imports imports;
    if (image.counted != nullptr) {
        if (!image.counted->walked) {
            return found;
        }
        imports = image.counted->imports;
    } else if (!countImports(image.layout, image.read, imports)) {
        return found;
    }
    found.entries = imports.names.size() + imports.ordinals + imports.uncounted;
    found.memory =
        imports.names.count("VirtualAlloc") != 0 || imports.names.count("VirtualProtect") != 0;
    std::size_t others = imports.ordinals + imports.uncounted;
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
    // A packer keeps the loader functions and at most one function from each other DLL, so
    // that the loader maps it.
    const std::size_t allowed = std::max<std::size_t>(2, imports.dlls - 1);
    if (loadsLibraries && findsFunctions && others <= allowed) {
        found.loaderOnly.points = 2;
        found.loaderOnly.reasons.push_back("the import table is reduced to loader functions (" +
                                           printable(loaders) + ") and " + std::to_string(others) +
                                           " other entries from " + std::to_string(imports.dlls) +
                                           " DLLs");
    }
    const std::size_t loaderCount =
        imports.names.size() + imports.ordinals + imports.uncounted - others;
    if (loadsLibraries && findsFunctions && loaderCount >= others) {
        found.stub = "its imports are mostly loader and memory functions (" +
                     std::to_string(loaderCount) + " of " + std::to_string(loaderCount + others) +
                     ")";
    }
    return found;
}

// An entry point (or a TLS callback, which runs before it) in no section or in one that is
// not executable: +2 once, with a reason for each.
Sign entryPointSign(const PeLayout& layout,
                    std::uint32_t entry,
                    const std::vector<std::uint32_t>& callbacks) {
    Sign sign;
    auto judge = [&](std::uint32_t rva, const std::string& what) {
        const PeSection* holder = sectionHolding(layout, rva);
        if (holder == nullptr) {
            sign.points = 2;
            sign.reasons.push_back(what + " " + hexNumber(rva) + " lies in no section");
        } else if ((holder->Characteristics & pe::kSectionExecute) == 0) {
            sign.points = 2;
            sign.reasons.push_back(what + " " + hexNumber(rva) + " lies in section \"" +
                                   printable(sectionName(*holder)) + "\", which is not executable");
        }
    };
    if (entry != 0) {
        judge(entry, "entry point");
    }
    for (const std::uint32_t callback : callbacks) {
        judge(callback, "TLS callback");
    }
    return sign;
}

// Whether a run of compressed-looking windows is long enough to be a payload rather than a
// table: kMeaningfulRun bytes, or half of what the range holds.
bool meaningfulRun(std::uint64_t run, std::uint64_t judged) {
    return run != 0 && (run >= kMeaningfulRun || 2 * run >= judged);
}

// The compressed or encrypted bytes that a range holds, in words ("has entropy ..."), or empty.
// In code windows of both sizes count; in data only the large window, as tables of GUIDs or
// constants fill a few KiB with near-random bytes. Either way the window must look random by
// its chi-square (a table of every byte value is as high in entropy but far too even) and
// belong to a run of such windows of meaningful length, in small windows as well. Long base64 and
// hex text counts by what it decodes to: encoded, compressed bytes show only 6 or 4 bits per byte.
std::string packedBytes(const RangeFindings& found, bool code) {
    const WindowFindings* best = nullptr;
    // The small windows must find the run in data too: a large window can reach high entropy
    // with a non-random spread of counts where a table of every byte value meets other bytes,
    // while in compressed data every small window is as random as the large one.
    // In code a run of one small window is enough: code never reaches the threshold, and a
    // payload of a few KiB (a small program deflated) fills no longer run.
    const bool smallRun = meaningfulRun(found.small.longestRun, found.judgedBytes);
    for (const WindowFindings* w : {&found.small, &found.large}) {
        const bool longEnough = code ? smallRun || found.small.longestRun >= kMeaningfulCodeRun
                                     : smallRun && meaningfulRun(w->longestRun, found.judgedBytes);
        if (longEnough && (code || w == &found.large) && w->random.judged &&
            w->random.bits >= kHighEntropy &&
            (best == nullptr || w->random.bits > best->random.bits)) {
            best = w;
        }
    }
    if (best != nullptr) {
        return "has entropy " + twoDecimals(best->random.bits) + " in the " +
               std::to_string(best->random.length) + " bytes at file offset " +
               hexNumber(best->random.offset);
    }
    const DecodedRun& text = found.text;
    if (text.judged && looksRandom(text.bits, text.chiSquare)) {
        return std::string("holds ") + (text.hex ? "hex" : "base64") + " text of " +
               std::to_string(text.textLength) + " bytes at file offset " + hexNumber(text.offset) +
               " that decodes to " + std::to_string(text.decoded) + " bytes of entropy " +
               twoDecimals(text.bits);
    }
    return {};
}

// Formats whose data looks random and that programs carry as data of their own: a known header
// where an island of random-looking bytes starts tells what it is.
struct KnownFormat {
    const char* name;
    const char* magic;
    std::size_t length;
};
constexpr KnownFormat kKnownFormats[] = {
    {"gzip", "\x1f\x8b\x08", 3},
    {"PNG", "\x89PNG\r\n\x1a\n", 8},
    {"ZIP", "PK\x03\x04", 4},
    {".NET resource set", "\xce\xca\xef\xbe", 4},
};

// A zlib stream's two header bytes: deflate (CM 8) with a 32 KiB window (CINFO 7), no preset
// dictionary, the check bits right, and a first block whose type is not the reserved one.
bool zlibHeaderAt(const std::uint8_t* p) {
    return p[0] == 0x78 && ((p[0] << 8) | p[1]) % 31 == 0 && (p[1] & 0x20) == 0 &&
           ((p[2] >> 1) & 3) != 3;
}

// The format of the data that the island of random-looking windows starting at `runBegin` holds,
// or empty. A window turns random within a step of where the data starts, so the header is
// looked for from a step before the island to a step into it.
std::string knownFormatAt(const Image& image, std::uint64_t runBegin) {
    const std::uint64_t from = runBegin > kEntropyStep ? runBegin - kEntropyStep : 0;
    Bytes bytes(2 * kEntropyStep + 8);
    const std::size_t got = image.read(from, bytes.data(), bytes.size());
    for (std::size_t i = 0; i + 8 <= got; ++i) {
        for (const KnownFormat& f : kKnownFormats) {
            if (std::memcmp(bytes.data() + i, f.magic, f.length) == 0) {
                return f.name;
            }
        }
    }
    for (std::size_t i = 0; i + 3 <= got; ++i) {
        if (zlibHeaderAt(bytes.data() + i)) {
            return "zlib";
        }
    }
    return {};
}

// The most entries an import table can have and still be "few": a stub that unpacks into
// memory it makes executable needs a handful, every program of any size many more.
constexpr std::size_t kFewImports = 16;
// An executable section this much larger in memory than in the file has room to unpack into.
constexpr std::uint64_t kUnpackRoom = 64 * 1024;

bool holdsEntry(const Image& image, const PeSection& s) {
    if (image.entry != 0 && sectionHolding(image.layout, image.entry) == &s) {
        return true;
    }
    for (const std::uint32_t callback : image.callbacks) {
        if (sectionHolding(image.layout, callback) == &s) {
            return true;
        }
    }
    return false;
}

// An empty executable section with room to unpack into, in words, or empty: compilers put code
// in the file, packers leave the section they unpack into empty.
std::string unpackTarget(const PeLayout& layout) {
    for (const PeSection& s : layout.sections) {
        if (executableSection(s) && s.SizeOfRawData == 0 && s.VirtualSize >= kUnpackRoom) {
            return "the empty executable section \"" + printable(sectionName(s)) + "\" has " +
                   std::to_string(s.VirtualSize) + " bytes to unpack into";
        }
    }
    return {};
}

// Why compressed bytes in executable section `s` are a packer's rather than data a program
// keeps in its code (a runtime's snapshot, an embedded archive, a cipher's constants), in words,
// or empty. A packed program looks different as a whole: its code section is mostly
// random-looking, or it has room to unpack into, or the code around its entry point has
// little more than the imports that make memory executable, or the image looks like an
// unpacking stub (`stub`), or it has an empty executable section (`target`).
std::string packedCodeContext(const Image& image,
                              const PeSection& s,
                              const RangeFindings& f,
                              const std::string& stub,
                              const std::string& target,
                              const ImportFindings& imports) {
    if (!stub.empty()) {
        return stub;
    }
    if (f.judgedBytes != 0 && 2 * f.small.randomBytes >= f.judgedBytes) {
        return "most of the section looks compressed (" + std::to_string(f.small.randomBytes) +
               " of " + std::to_string(f.judgedBytes) + " bytes)";
    }
    if (s.VirtualSize > 2 * std::uint64_t{s.SizeOfRawData} &&
        s.VirtualSize - std::uint64_t{s.SizeOfRawData} >= kUnpackRoom) {
        return "the section is " + std::to_string(s.VirtualSize) + " bytes in memory and " +
               std::to_string(s.SizeOfRawData) + " in the file";
    }
    if (!target.empty()) {
        return target;
    }
    if (holdsEntry(image, s) && imports.memory && imports.entries <= kFewImports) {
        return "the program starts in this section and imports " + std::to_string(imports.entries) +
               " functions, among them memory functions";
    }
    return {};
}

// High-entropy code and data: +2 for each executable section holding compressed-looking bytes
// where the image looks packed (see packedCodeContext); +2 for data (other sections and the
// overlay) when the image looks like an unpacking stub (`stub` says why). Otherwise such bytes
// are data a program carries: +1 once however many places hold them, and nothing where they
// start with a known format's header.
Sign entropySign(const Image& image, const std::string& stub, const ImportFindings& imports) {
    Sign sign;
    EntropyScanner scanner(image.read, image.fileSize, image.stored);
    std::vector<FileRange> exempt = exemptRanges(image);
    const FileRange overlay = overlayRange(image, exempt);
    const std::vector<RangeFindings> found = sectionFindings(image, scanner, exempt);
    const std::string target = unpackTarget(image.layout);
    bool dataCounted = false;
    auto judge = [&](const std::string& place, const RangeFindings& f, const PeSection* s) {
        const bool executable = s != nullptr && executableSection(*s);
        const std::string what = packedBytes(f, executable);
        if (what.empty()) {
            return;
        }
        const std::string where = place + " " + what;
        if (executable) {
            const std::string packed = packedCodeContext(image, *s, f, stub, target, imports);
            if (!packed.empty()) {
                sign.points += 2;
                sign.reasons.push_back("executable " + where + ": compressed or encrypted" +
                                       (stub.empty() ? ", and " + packed : ""));
                return;
            }
        } else if (!stub.empty()) {
            sign.points += 2;
            sign.reasons.push_back(where +
                                   ": compressed or encrypted data, and the program looks like "
                                   "an unpacking stub: " +
                                   stub);
            return;
        }
        // Programs carry compressed data of their own (archives, images, installers'
        // payloads, a runtime's snapshot in its code): without a stub around it, such data
        // counts once however many places hold it, and not at all where it is of a known format.
        const std::uint64_t islandAt =
            f.small.longestRun != 0 ? f.small.longestRunBegin : f.large.longestRunBegin;
        const std::string format = f.small.longestRun != 0 || f.large.longestRun != 0
                                       ? knownFormatAt(image, islandAt)
                                       : std::string();
        const std::string kind = executable ? "executable " : "";
        if (!format.empty()) {
            sign.reasons.push_back(kind + where + ": " + format + " data, not counted");
            return;
        }
        sign.points += dataCounted ? 0 : 1;
        dataCounted = true;
        sign.reasons.push_back(kind + where + ": compressed or encrypted data" +
                               (executable ? " among ordinary code" : ""));
    };
    for (std::size_t i = 0; i < image.layout.sections.size(); ++i) {
        const PeSection& s = image.layout.sections[i];
        judge("section \"" + printable(sectionName(s)) + "\"", found[i], &s);
    }
    if (overlay.begin < overlay.end) {
        judge("the overlay (past the last section)",
              scanner.scan(overlay.begin, overlay.end - overlay.begin, exempt), nullptr);
    }
    return sign;
}

void add(PackerReport& report, const Sign& sign) {
    report.points += sign.points;
    report.reasons.insert(report.reasons.end(), sign.reasons.begin(), sign.reasons.end());
}

}  // namespace

namespace {

// The check over an image whose layout is decoded: see checkPacking.
bool checkLayout(const PeLayout& layout,
                 const ReadAt& read,
                 std::uint64_t fileSize,
                 PackerReport& report,
                 const StoredRanges& stored,
                 const CountedImports* counted) {
    if (!layout.signature) {
        return unknown(report, "not a PE image (no \"MZ\" header with a \"PE\" signature)");
    }
    std::uint16_t magic = 0;
    if (!ntField16(layout, offsetof(pe::IMAGE_NT_HEADERS64, OptionalHeader), magic)) {
        return unknown(report, "not a PE image (the headers are cut short)");
    }
    if (!hasKnownMagic(layout)) {
        return unknown(report,
                       "not a PE image (optional header magic " + hexNumber(layout.magic) + ")");
    }
    std::uint32_t entry = 0;
    if (!ntField32(
            layout,
            optionalFieldOffset(layout, offsetof(pe::IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint),
                                offsetof(pe::IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint)),
            entry)) {
        return unknown(report, "not a PE image (the headers are cut short)");
    }
    if (layout.sections.empty()) {
        return unknown(report, "not a PE image (no section table)");
    }
    report = PackerReport{};
    const Image image{layout, read, fileSize, entry, tlsCallbacks(layout, read), stored, counted};
    const ImportFindings imports = importFindings(image);
    std::string stub = imports.stub;
    auto addPlacement = [&stub](const std::string& placement) {
        if (!placement.empty()) {
            stub += (stub.empty() ? "" : "; ") + placement;
        }
    };
    addPlacement(stubCodePlacement(layout, entry));
    for (const std::uint32_t callback : image.callbacks) {
        addPlacement(
            stubCodePlacement(layout, callback, "the TLS callback at " + hexNumber(callback)));
    }
    add(report, packerNameSign(layout));
    add(report, entropySign(image, stub, imports));
    add(report, entryPointSign(layout, entry, image.callbacks));
    add(report, imports.loaderOnly);
    report.verdict = report.points >= kPackedFrom ? "SUSPICIOUS" : "CLEAN";
    return true;
}

}  // namespace

bool checkPacking(const ReadAt& read,
                  std::uint64_t fileSize,
                  PackerReport& report,
                  const StoredRanges& stored,
                  const CountedImports* counted) {
    PeLayout layout;
    decodePeLayout(read, fileSize, layout);
    return checkLayout(layout, read, fileSize, report, stored, counted);
}

std::optional<PackerReport> checkPacking(const EvidenceSource& source,
                                         const CountedImports* counted) {
    if (!readsWhole(source)) {
        return std::nullopt;
    }
    PackerReport report;
    checkLayout(source.layout, source.read, source.file.size, report, source.stored, counted);
    if (!readsWhole(source)) {
        return std::nullopt;
    }
    return report;
}

bool checkPackingFile(const std::string& path,
                      PackerReport& report,
                      const CountedImports* counted) {
    try {
        EvidenceSource source;
        if (!openEvidenceSource(path, source)) {
            return unknown(
                report, source.file.handle != -1 ? "the file is empty" : "the file cannot be read");
        }
        const std::optional<PackerReport> checked = checkPacking(source, counted);
        if (!checked) {
            return unknown(report, "the file cannot be read");
        }
        report = *checked;
        return report.verdict != "UNKNOWN";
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
