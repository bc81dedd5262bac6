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

std::string hex(std::uint64_t value) {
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

// Names are read no further than this: every loader function's name is far shorter, and a
// crafted table of millions of long names must not cost their length each.
constexpr std::size_t kImportNameLimit = 64;
// Distinct names kept; past this, a table is far too rich for either import sign, and further
// names are counted per entry.
constexpr std::size_t kKeptImportNames = 4096;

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

// c * log2(c) for every count a window can hold, so that a window's entropy costs 256 additions
// rather than 256 logarithms: H = log2(N) - (sum of c * log2(c)) / N.
const std::vector<double>& countLogCount() {
    static const std::vector<double> table = [] {
        std::vector<double> t(std::size_t{kEntropyLargeWindow} + 1, 0.0);
        for (std::size_t c = 2; c < t.size(); ++c) {
            t[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
        }
        return t;
    }();
    return table;
}

// One sliding window over the steps of a scan: the byte counts of the steps it spans, and the
// sum of c * log2(c) over those counts, kept up to date as steps enter and leave.
struct Window {
    std::size_t steps = 0;  // the window's size in steps
    std::array<std::uint32_t, 256> counts{};
    std::uint64_t total = 0;
    double countLogs = 0.0;
    std::size_t held = 0;  // steps in the window now

    void add(const std::array<std::uint16_t, 256>& step, std::uint32_t stepTotal, int sign) {
        const std::vector<double>& f = countLogCount();
        for (std::size_t b = 0; b < 256; ++b) {
            if (step[b] != 0) {
                countLogs -= f[counts[b]];
                counts[b] = sign > 0 ? counts[b] + step[b] : counts[b] - step[b];
                countLogs += f[counts[b]];
            }
        }
        total = sign > 0 ? total + stepTotal : total - stepTotal;
    }

    double bits() const {
        const auto n = static_cast<double>(total);
        const double h = std::log2(n) - countLogs / n;
        return h < 0.0 ? 0.0 : h;
    }
};

// Adds the bytes' values to `counts`. Four tables side by side, so that a run of one byte value
// does not make each increment wait for the one before.
void countBytes(const std::uint8_t* p, std::size_t n, std::array<std::uint16_t, 256>& counts) {
    std::uint32_t lanes[4][256] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++lanes[0][p[i]];
        ++lanes[1][p[i + 1]];
        ++lanes[2][p[i + 2]];
        ++lanes[3][p[i + 3]];
    }
    for (; i < n; ++i) {
        ++lanes[0][p[i]];
    }
    for (std::size_t b = 0; b < 256; ++b) {
        counts[b] = static_cast<std::uint16_t>(counts[b] + lanes[0][b] + lanes[1][b] + lanes[2][b] +
                                               lanes[3][b]);
    }
}

// Scans ranges of the file step by step; the buffers are kept from one range to the next.
struct EntropyScanner {
    const ReadAt& read;
    std::uint64_t fileSize;
    Bytes buffer = Bytes(kEntropyLargeWindow);
    // The counts of the last steps, enough for the large window to drop the step leaving it.
    static constexpr std::size_t kRing = kEntropyLargeWindow / kEntropyStep;
    std::vector<std::array<std::uint16_t, 256>> ring =
        std::vector<std::array<std::uint16_t, 256>>(kRing);
    std::array<std::uint32_t, kRing> ringTotals{};

    // The highest small window and the highest large window of the range.
    std::array<WindowEntropy, 2> scan(std::uint64_t offset,
                                      std::uint64_t length,
                                      const std::vector<FileRange>& exempt) {
        std::array<WindowEntropy, 2> best;
        if (offset >= fileSize) {
            return best;
        }
        const std::uint64_t end = offset + std::min(length, fileSize - offset);
        Window windows[2];
        windows[0].steps = kEntropySmallWindow / kEntropyStep;
        windows[1].steps = kEntropyLargeWindow / kEntropyStep;
        auto consider = [&best](std::size_t size, const Window& w, std::uint64_t at,
                                std::uint64_t span) {
            if (w.total < kEntropyMinBytes) {
                return;
            }
            const double bits = w.bits();
            WindowEntropy& b = best[size];
            if (!b.judged || bits > b.bits) {
                b.judged = true;
                b.bits = bits;
                b.offset = at;
                b.length = span;
            }
        };
        // The first exempt range that may still matter.
        auto skip =
            std::lower_bound(exempt.begin(), exempt.end(), offset,
                             [](const FileRange& r, std::uint64_t at) { return r.end <= at; });
        std::size_t stepIndex = 0;
        std::uint64_t at = offset;
        while (at < end) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
            const std::size_t got = read(at, buffer.data(), want);
            for (std::size_t done = 0; done < got; done += kEntropyStep, ++stepIndex) {
                const std::size_t stepBytes = std::min<std::size_t>(kEntropyStep, got - done);
                const std::uint64_t stepAt = at + done;
                std::array<std::uint16_t, 256>& step = ring[stepIndex % kRing];
                std::uint32_t& stepTotal = ringTotals[stepIndex % kRing];
                // The step leaving the large window is the one this slot held.
                if (windows[1].held == windows[1].steps) {
                    windows[1].add(step, stepTotal, -1);
                    --windows[1].held;
                }
                if (windows[0].held == windows[0].steps) {
                    const std::size_t leaving = (stepIndex - windows[0].steps) % kRing;
                    windows[0].add(ring[leaving], ringTotals[leaving], -1);
                    --windows[0].held;
                }
                step.fill(0);
                stepTotal = 0;
                // Count the step's bytes outside the exempt ranges.
                std::uint64_t from = stepAt;
                const std::uint64_t stepEnd = stepAt + stepBytes;
                while (from < stepEnd) {
                    while (skip != exempt.end() && skip->end <= from) {
                        ++skip;
                    }
                    std::uint64_t to = stepEnd;
                    if (skip != exempt.end() && skip->begin <= from) {
                        from = std::min(stepEnd, skip->end);
                        continue;
                    }
                    if (skip != exempt.end() && skip->begin < to) {
                        to = skip->begin;
                    }
                    countBytes(buffer.data() + (from - at), static_cast<std::size_t>(to - from),
                               step);
                    stepTotal += static_cast<std::uint32_t>(to - from);
                    from = to;
                }
                for (std::size_t size = 0; size < 2; ++size) {
                    Window& w = windows[size];
                    w.add(step, stepTotal, +1);
                    ++w.held;
                    if (w.held == w.steps) {
                        const std::uint64_t span = w.steps * std::uint64_t{kEntropyStep};
                        consider(size, w,
                                 stepAt + stepBytes - std::min(span, stepAt + stepBytes - offset),
                                 std::min(span, stepAt + stepBytes - offset));
                    }
                }
            }
            if (got < want) {
                break;  // a read error: judge what was read
            }
            at += got;
        }
        // A range shorter than a window is judged whole.
        const std::uint64_t scanned = std::min<std::uint64_t>(at, end) - offset;
        for (std::size_t size = 0; size < 2; ++size) {
            if (windows[size].held < windows[size].steps) {
                consider(size, windows[size], offset, scanned);
            }
        }
        return best;
    }
};

// The file ranges of the resource data that the resource directory describes: its data
// entries' RVAs and sizes, translated and merged. The tree is walked to the three levels that
// Windows looks resources up by (type, name, language); each directory is visited once and the
// entries are bounded, so a looping or huge tree costs little.
// The indexes among the data directories of the resource table and of the .NET runtime header
// (IMAGE_DIRECTORY_ENTRY_RESOURCE and IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR).
constexpr int kResourceDirectory = 2;
constexpr int kRuntimeDirectory = 14;

// Reads the `size` bytes at `rva` into `out`, and their file offset; false when the RVA does not
// translate or the file ends first.
bool readAtRva(const PeLayout& layout,
               const ReadAt& read,
               std::uint32_t rva,
               std::uint8_t* out,
               std::size_t size,
               std::uint32_t& offset) {
    return rvaToOffset(layout, rva, offset) && read(offset, out, size) == size;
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

std::vector<FileRange> describedResources(const PeLayout& layout, const ReadAt& read) {
    std::vector<FileRange> out;
    pe::IMAGE_DATA_DIRECTORY directory{};
    std::uint32_t declared = 0;
    if (!numberOfRvaAndSizes(layout, declared)) {
        return out;
    }
    const bool hasTree = declared > kResourceDirectory &&
                         dataDirectory(layout, kResourceDirectory, directory) &&
                         directory.VirtualAddress != 0;
    const std::uint32_t root = directory.VirtualAddress;
    constexpr std::size_t kMaxEntries = 65536;
    std::size_t entriesLeft = kMaxEntries;
    std::set<std::uint32_t> visited;
    // (offset of a directory from the root, its level)
    std::vector<std::pair<std::uint32_t, int>> pending;
    if (hasTree) {
        pending.emplace_back(0, 0);
    }
    while (!pending.empty() && entriesLeft > 0) {
        const auto [dirOffset, level] = pending.back();
        pending.pop_back();
        if (!visited.insert(dirOffset).second) {
            continue;
        }
        std::uint32_t at = 0;
        std::uint8_t head[16];
        if (!readAtRva(layout, read, root + dirOffset, head, sizeof head, at)) {
            continue;
        }
        const std::size_t count = std::size_t{le16(ByteView(head, sizeof head), 12)} +
                                  le16(ByteView(head, sizeof head), 14);
        for (std::size_t e = 0; e < count && entriesLeft > 0; ++e, --entriesLeft) {
            std::uint8_t entry[8];
            if (read(std::uint64_t{at} + 16 + e * 8, entry, sizeof entry) < sizeof entry) {
                break;
            }
            const std::uint32_t target = le32(ByteView(entry, sizeof entry), 4);
            if ((target & 0x80000000u) != 0) {
                if (level < 2) {
                    pending.emplace_back(target & 0x7FFFFFFFu, level + 1);
                }
                continue;
            }
            std::uint32_t dataAt = 0;
            std::uint8_t data[8];
            if (!readAtRva(layout, read, root + target, data, sizeof data, dataAt)) {
                continue;
            }
            addRange(layout, le32(ByteView(data, sizeof data), 0),
                     le32(ByteView(data, sizeof data), 4), out);
        }
    }
    // A .NET assembly keeps its managed resources (images, compressed archives) in one blob
    // that its runtime header describes: the Resources field (RVA and size, at offset 24) of the
    // header the COM descriptor entry points to.
    pe::IMAGE_DATA_DIRECTORY runtime{};
    std::uint32_t runtimeAt = 0;
    std::uint8_t header[32];
    if (declared > kRuntimeDirectory && dataDirectory(layout, kRuntimeDirectory, runtime) &&
        runtime.VirtualAddress != 0 &&
        readAtRva(layout, read, runtime.VirtualAddress, header, sizeof header, runtimeAt)) {
        addRange(layout, le32(ByteView(header, sizeof header), 24),
                 le32(ByteView(header, sizeof header), 28), out);
    }
    std::sort(out.begin(), out.end(),
              [](const FileRange& a, const FileRange& b) { return a.begin < b.begin; });
    std::vector<FileRange> merged;
    for (const FileRange& r : out) {
        if (!merged.empty() && r.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

// The highest window of each section. The sections' raw data is visited in file order and each
// byte of the file is read at most once: where raw data overlaps, the overlap is judged with the
// section that reaches it first in file order (an executable one first when two start together).
std::vector<std::array<WindowEntropy, 2>> sectionEntropies(const PeLayout& layout,
                                                           const ReadAt& read,
                                                           std::uint64_t fileSize,
                                                           const std::vector<FileRange>& exempt) {
    const std::vector<PeSection>& sections = layout.sections;
    std::vector<std::array<WindowEntropy, 2>> out(sections.size());
    std::vector<std::size_t> order(sections.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    auto executable = [&sections](std::size_t i) {
        return (sections[i].Characteristics & (pe::kSectionExecute | pe::kSectionCode)) != 0;
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (sections[a].PointerToRawData != sections[b].PointerToRawData) {
            return sections[a].PointerToRawData < sections[b].PointerToRawData;
        }
        return executable(a) && !executable(b);
    });
    EntropyScanner scanner{read, fileSize};
    std::uint64_t judgedUpTo = 0;
    for (std::size_t i : order) {
        const std::uint64_t start = sections[i].PointerToRawData;
        const std::uint64_t end =
            std::min<std::uint64_t>(start + sections[i].SizeOfRawData, fileSize);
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
// stub puts it: in a writable section, or outside the first executable section of the table.
std::string stubCodePlacement(const PeLayout& layout, std::uint32_t entry) {
    if (entry == 0) {
        return {};
    }
    const PeSection* holder = sectionAt(layout, entry);
    if (holder == nullptr || (holder->Characteristics & pe::kSectionExecute) == 0) {
        return {};  // a sign of its own
    }
    if ((holder->Characteristics & pe::kSectionWrite) != 0) {
        return "the entry point lies in the writable section \"" + printable(sectionName(*holder)) +
               "\"";
    }
    for (const PeSection& s : layout.sections) {
        if ((s.Characteristics & (pe::kSectionExecute | pe::kSectionCode)) != 0) {
            if (&s != holder) {
                return "the entry point lies in \"" + printable(sectionName(*holder)) +
                       "\", after the executable section \"" + printable(sectionName(s)) + "\"";
            }
            break;
        }
    }
    return {};
}

bool unknown(PackerReport& report, const std::string& reason) {
    report = PackerReport{};
    report.reasons.push_back(reason);
    return false;
}

}  // namespace

bool countImports(const PeLayout& layout, const ReadAt& read, Imports& imports) {
    std::uint32_t declared = 0;
    pe::IMAGE_DATA_DIRECTORY directory{};
    const std::size_t entryEnd =
        optionalFieldOffset(layout, offsetof(pe::IMAGE_OPTIONAL_HEADER32, DataDirectory),
                            offsetof(pe::IMAGE_OPTIONAL_HEADER64, DataDirectory)) -
        offsetof(pe::IMAGE_NT_HEADERS64, OptionalHeader) +
        (pe::kImportDirectory + 1) * sizeof(pe::IMAGE_DATA_DIRECTORY);
    if (!numberOfRvaAndSizes(layout, declared) || declared <= pe::kImportDirectory ||
        entryEnd > layout.SizeOfOptionalHeader ||
        !dataDirectory(layout, pe::kImportDirectory, directory) || directory.VirtualAddress == 0 ||
        directory.Size == 0) {
        return false;
    }
    ImportVisitor visitor;
    visitor.descriptor = [&imports] { ++imports.dlls; };
    visitor.ordinal = [&imports] { ++imports.ordinals; };
    visitor.name = [&imports](const std::string& name) {
        if (name.empty()) {
            return;
        }
        if (imports.names.size() < kKeptImportNames) {
            imports.names.insert(name);
        } else if (imports.names.count(name) == 0) {
            ++imports.uncounted;
        }
    };
    visitor.longName = [&imports] { ++imports.uncounted; };
    // A walk cut at its bound still gives what it read: far more entries than either sign
    // allows.
    return walkImports(layout, read, visitor, kImportNameLimit) != ImportWalk::NoTable;
}

WindowEntropy highestWindowEntropy(const ReadAt& read,
                                   std::uint64_t fileSize,
                                   std::uint64_t offset,
                                   std::uint64_t length,
                                   const std::vector<FileRange>& exempt) {
    EntropyScanner scanner{read, fileSize};
    const std::array<WindowEntropy, 2> best = scanner.scan(offset, length, exempt);
    return !best[1].judged || (best[0].judged && best[0].bits >= best[1].bits) ? best[0] : best[1];
}

bool checkPacking(const ReadAt& read, std::uint64_t fileSize, PackerReport& report) {
    PeLayout layout;
    if (!decodePeLayout(read, fileSize, layout)) {
        return unknown(report, "not a PE image (no \"MZ\" header with a \"PE\" signature)");
    }
    std::uint16_t magic = 0;
    if (!ntField16(layout, offsetof(pe::IMAGE_NT_HEADERS64, OptionalHeader), magic)) {
        return unknown(report, "not a PE image (the headers are cut short)");
    }
    if (layout.magic != pe::kPe32Magic && layout.magic != pe::kPe32PlusMagic) {
        return unknown(report, "not a PE image (optional header magic " + hex(layout.magic) + ")");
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

    Imports imports;
    // Whether the imports are those of an unpacking stub: a library loader, a function finder,
    // and loader or memory functions at least as many as every other entry together.
    std::string stubImports;
    std::string importReason;
    int importPoints = 0;
    if (countImports(layout, read, imports)) {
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
        // A packer keeps the loader functions and at most one function from each other DLL,
        // so that the loader maps it.
        const std::size_t allowed = std::max<std::size_t>(2, imports.dlls - 1);
        if (loadsLibraries && findsFunctions && others <= allowed) {
            importPoints = 2;
            importReason = "the import table is reduced to loader functions (" +
                           printable(loaders) + ") and " + std::to_string(others) +
                           " other entries from " + std::to_string(imports.dlls) + " DLLs";
        }
        const std::size_t loaderCount =
            imports.names.size() + imports.ordinals + imports.uncounted - others;
        if (loadsLibraries && findsFunctions && loaderCount >= others) {
            stubImports = "its imports are mostly loader and memory functions (" +
                          std::to_string(loaderCount) + " of " +
                          std::to_string(loaderCount + others) + ")";
        }
    }
    const std::vector<FileRange> resources = describedResources(layout, read);
    const std::vector<std::array<WindowEntropy, 2>> entropies =
        sectionEntropies(layout, read, fileSize, resources);
    std::string stub = stubImports;
    const std::string placement = stubCodePlacement(layout, entry);
    if (!placement.empty()) {
        stub += (stub.empty() ? "" : "; ") + placement;
    }
    bool dataCounted = false;
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        const PeSection& s = layout.sections[i];
        const bool executable = (s.Characteristics & (pe::kSectionExecute | pe::kSectionCode)) != 0;
        // Code: the highest window of either size. Data: the large window only, as tables
        // of GUIDs or constants fill a few KiB with near-random bytes.
        const std::array<WindowEntropy, 2>& both = entropies[i];
        const WindowEntropy& e =
            executable && both[0].judged && (!both[1].judged || both[0].bits >= both[1].bits)
                ? both[0]
                : both[1];
        if (!e.judged || e.bits < kHighEntropy) {
            continue;
        }
        const std::string where = "section \"" + printable(sectionName(s)) + "\" has entropy " +
                                  twoDecimals(e.bits) + " in the " + std::to_string(e.length) +
                                  " bytes at file offset " + hex(e.offset);
        if (executable) {
            report.points += 2;
            report.reasons.push_back("executable " + where + ": compressed or encrypted");
        } else if (!stub.empty()) {
            report.points += 2;
            report.reasons.push_back(where +
                                     ": compressed or encrypted data, and the program "
                                     "looks like an unpacking stub: " +
                                     stub);
        } else {
            // Programs carry compressed data of their own (archives, images, certificates):
            // without a stub around it, such data counts once however many sections hold it.
            report.points += dataCounted ? 0 : 1;
            dataCounted = true;
            report.reasons.push_back(where + ": compressed or encrypted data");
        }
    }

    if (entry != 0) {
        const PeSection* holder = sectionAt(layout, entry);
        if (holder == nullptr) {
            report.points += 2;
            report.reasons.push_back("entry point " + hex(entry) + " lies in no section");
        } else if ((holder->Characteristics & pe::kSectionExecute) == 0) {
            report.points += 2;
            report.reasons.push_back("entry point " + hex(entry) + " lies in section \"" +
                                     printable(sectionName(*holder)) +
                                     "\", which is not executable");
        }
    }

    report.points += importPoints;
    if (!importReason.empty()) {
        report.reasons.push_back(importReason);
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
