#include "file_evidence.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <unordered_set>

#include "api_strings.h"
#include "ascii.h"
#include "carried_programs.h"
#include "cleaner_verdict.h"
#include "command_text.h"
#include "evidence_source.h"
#include "file_stream.h"
#include "go_capabilities.h"
#include "import_walker.h"
#include "injection_families.h"
#include "managed_capabilities.h"
#include "name_recovery.h"
#include "name_screen.h"
#include "packer_check.h"
#include "pe_image.h"
#include "pe_layout.h"

namespace {

// The one of travesk2's seven names that pairs with none of the others (see FileEvidence).
const char kSettingsName[] = "RegSetValueEx";

// Letters or digits that may follow one of the seven names in a name a program uses.
constexpr std::size_t kLongestSuffix = 8;

// dorsik's capability names, hashed: every imported name is looked up, and an image may import
// millions.
const std::unordered_set<std::string>& capabilityLookup() {
    static const std::unordered_set<std::string> names(capabilityNames().begin(),
                                                       capabilityNames().end());
    return names;
}

// Before either lookup: the capability names and the function finders.
const NameScreen& lookupScreen() {
    static const NameScreen screen = [] {
        NameScreen s;
        for (const std::string& name : capabilityNames()) {
            s.add(name);
        }
        for (const std::string& name : functionFinders()) {
            s.add(name);
        }
        return s;
    }();
    return screen;
}

// Whether a name may be one of the seven (ignoring case): they begin with C, W, V, U or R.
bool mayBeIndicator(const std::string& name) {
    if (name.size() < 7) {
        return false;
    }
    const char c = static_cast<char>(name[0] | 0x20);
    return c == 'c' || c == 'w' || c == 'v' || c == 'u' || c == 'r';
}

// The index in kIndicatorNames of the name `imported` is a form of (the name, compared without
// case, then at most kLongestSuffix letters or digits), or -1. Called for every imported name:
// nothing is copied.
int indicatorOf(const std::string& imported) {
    for (std::size_t k = 0; k < kIndicatorNames.size(); ++k) {
        const char* name = kIndicatorNames[k];
        std::size_t i = 0;
        while (name[i] != 0 && i < imported.size() &&
               asciiLower(imported[i]) == asciiLower(name[i])) {
            ++i;
        }
        if (name[i] != 0 || imported.size() > i + kLongestSuffix) {
            continue;
        }
        const bool rest =
            std::all_of(imported.begin() + static_cast<std::ptrdiff_t>(i), imported.end(),
                        [](char c) { return isAsciiLetterOrDigit(c); });
        if (rest) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// What the import and delay-import tables say, as the loader maps them.
struct ImportedNames {
    ImportWalk walk = ImportWalk::NoTable;
    std::set<std::string> capabilities;  // names of dorsik's lists
    std::set<int> indicators;            // which of the seven names
    bool finder = false;                 // a function finder is imported
    bool starter = false;                // a function that starts programs is imported
    std::size_t count = 0;               // functions imported (a .NET program's members too)
    // A DLL's export name table, as file offsets [exportFrom, exportTo): the names it offers
    // other programs, which stand as names without being anything it imports or looks up.
    std::uint64_t exportFrom = 0;
    std::uint64_t exportTo = 0;
    // A .NET program: its metadata could not be read, and the framework members it uses for
    // the cleaner's capabilities ("System.Diagnostics.Process::Kill").
    bool managedUnreadable = false;
    std::vector<std::string> managedMembers;
    // The import table as the packer check counts it, from the same walk.
    CountedImports packer;
    // A Go program: the system-call wrappers its main package calls, and the capability names
    // it hands to a function finder.
    std::vector<std::string> goCalls;
    std::vector<std::string> goLookedUp;
    // Names of the injection routes and function finders that are imported, and the system
    // DLLs imported from by ordinal.
    std::set<std::string> routeNames;
    std::set<std::string> standingRouteNames;  // kept as C strings
    std::vector<std::string> ordinalDlls;
    bool isDll = false;
    // The name the export directory gives the DLL ("ntdll.dll"), empty when there is none.
    std::string exportName;
    // The image exports a route's name itself: it is the layer that implements or forwards
    // those functions (ntdll, kernelbase, the 32-bit bridge), not a program that uses them.
    bool exportsRouteName = false;
    // The DLLs the tables name that may come from the program's folder, with what it imports
    // from each; and the programs read beside this one (carried inside it, or such DLLs).
    std::vector<ImportedLibrary> libraries;
    std::vector<CarriedImage> carried;
};

// The names a Go program's main package may hand to a function finder, exactly as written:
// dorsik's capability names and the seven names with their A and W forms.
const std::set<std::string>& goLiteralNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> out(capabilityNames().begin(), capabilityNames().end());
        for (const char* name : kIndicatorNames) {
            out.insert(name);
            out.insert(std::string(name) + "A");
            out.insert(std::string(name) + "W");
        }
        return out;
    }();
    return names;
}

// Export names are bytes in the export directory: each route name followed by its zero. The
// directory is read whole up to kExportNamesRead bytes; the check runs once per image.
constexpr std::size_t kExportNamesRead = std::size_t{4} << 20;

bool exportsRouteNames(const ReadAt& read, std::uint64_t from, std::uint64_t to) {
    if (to <= from) {
        return false;
    }
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kExportNamesRead)));
    bytes.resize(read(from, bytes.data(), bytes.size()));
    const std::string text(bytes.begin(), bytes.end());
    for (const std::string& name : injectionNames()) {
        const std::string ended = name + std::string(1, '\0');
        if (text.find(ended) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The DLL's own name that the export directory at file offsets [from, to) points to (its Name
// field, 12 bytes in), up to 64 bytes; empty when it does not translate.
std::string exportedDllName(const PeLayout& layout,
                            const ReadAt& read,
                            std::uint64_t from,
                            std::uint64_t to) {
    std::uint8_t field[4];
    if (to < from + 16 || read(from + 12, field, 4) != 4) {
        return "";
    }
    const std::uint32_t rva = le32(ByteView(field, 4), 0);
    const RvaPlace place = mapRva(layout, rva);
    if (place.kind != RvaKind::File) {
        return "";
    }
    std::uint8_t name[64];
    const std::size_t got =
        read(place.offset, name, static_cast<std::size_t>(std::min<std::uint64_t>(64, place.run)));
    std::size_t length = 0;
    while (length < got && name[length] != 0) {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(name), length);
}

// The DLLs whose functions ordinary linkers import by name only: an import by ordinal from them
// is made on purpose, and hides which function it is.
bool isCapabilityDll(const std::string& lowerName) {
    static const std::set<std::string> dlls = {"kernel32.dll", "kernelbase.dll", "advapi32.dll",
                                               "ntdll.dll",    "psapi.dll",      "user32.dll",
                                               "sechost.dll",  "services.exe",   "wtsapi32.dll"};
    return dlls.count(lowerName) != 0;
}

// An imported name the import check weighs: one of dorsik's capability names or a form of one
// of the seven names.
bool weighedName(const std::string& name) {
    return (lookupScreen().mayHold(name) && capabilityLookup().count(name) != 0) ||
           (mayBeIndicator(name) && indicatorOf(name) >= 0);
}

// The programs this one brings with it: carried inside the file, and the DLLs of its folder
// that its tables name. Memory running out leaves what was found so far.
void readCarried(const std::string& path, const EvidenceSource& source, ImportedNames& out) {
    try {
        out.carried = findCarriedPrograms(source.layout, source.read, weighedName, source.stored);
        // A driver (the native subsystem) has its imports bound by the kernel, from the system
        // folders: its own folder plays no part.
        constexpr std::size_t kSubsystemAt = 4 + 20 + 68;  // from the NT headers' start
        constexpr std::uint16_t kNativeSubsystem = 1;
        std::uint16_t subsystem = 0;
        if (path.empty() ||
            (ntField16(source.layout, kSubsystemAt, subsystem) && subsystem == kNativeSubsystem)) {
            return;
        }
        for (CarriedImage& dll : findFolderLibraries(path, out.libraries, weighedName)) {
            dll.where += " in the program's folder";
            out.carried.push_back(std::move(dll));
        }
    } catch (const std::exception&) {
    }
}

// The import and delay-import tables of `source`, and its .NET metadata: empty when the file is
// no image dorsik reads or could not be read. With the program's `path`, the DLLs of its folder
// are read too.
std::optional<ImportedNames> readImports(const EvidenceSource& source, const std::string& path) {
    const PeLayout& layout = source.layout;
    const ReadAt& read = source.read;
    if (!readsWhole(source) || !getNTHeaders(layout)) {
        return std::nullopt;
    }
    ImportedNames out;
    const auto takeName = [&out](const std::string& name) {
        ++out.count;
        if (lookupScreen().mayHold(name)) {
            if (capabilityLookup().count(name) != 0) {
                out.capabilities.insert(name);
            }
            if (functionFinders().count(name) != 0) {
                out.finder = true;
            }
        }
        if (injectionNames().count(name) != 0 || finderNames().count(name) != 0) {
            out.routeNames.insert(name);
        }
        out.starter = out.starter || startsPrograms(name);
        const int indicator = mayBeIndicator(name) ? indicatorOf(name) : -1;
        if (indicator >= 0) {
            out.indicators.insert(indicator);
        }
    };
    // The packer check counts the import table too: it is counted here, from the same walk, so
    // that a table of millions of entries is walked once. The import table comes first in the
    // walk, so its entries are what the packer check's own walk would see.
    bool inImportTable = false;
    ImportCounter counter;
    ImportVisitor visitor;
    visitor.table = [&](ImportTable table) {
        inImportTable = table == ImportTable::Imports;
        out.packer.walked = out.packer.walked || inImportTable;
    };
    visitor.descriptor = [&] {
        if (inImportTable) {
            counter.descriptor();
        }
    };
    // The DLL of the descriptor being walked, lower-cased (for imports by ordinal), and the
    // DLLs that may come from the program's folder, with what is imported from each.
    std::string module;
    std::size_t library = 0;  // out.libraries' entry the names belong to, plus 1; 0: none
    visitor.library = [&](const std::string& dll) {
        module.clear();
        for (const char c : dll) {
            module += asciiLower(c);
        }
        library = 0;
        if (out.libraries.size() < kMaxLibrariesLooked && !isSystemLibrary(dll)) {
            out.libraries.push_back({dll, {}});
            library = out.libraries.size();
        }
    };
    visitor.name = [&](const std::string& name) {
        if (library != 0 && out.libraries[library - 1].functions.size() < kMaxForwardLookups) {
            out.libraries[library - 1].functions.push_back(name);
        }
        takeName(name);
        if (inImportTable) {
            counter.name(name);
        }
    };
    visitor.longName = [&] {
        ++out.count;
        if (inImportTable) {
            counter.longName();
        }
    };
    visitor.ordinal = [&] {
        if (isCapabilityDll(module) && std::find(out.ordinalDlls.begin(), out.ordinalDlls.end(),
                                                 module) == out.ordinalDlls.end()) {
            out.ordinalDlls.push_back(module);
        }
        ++out.count;
        if (inImportTable) {
            counter.ordinal();
        }
    };
    out.walk = walkImports(layout, read, visitor, kImportNameLimit, ImportTables::Both);
    out.packer.imports = counter.imports();
    // A .NET program's imports stand in its metadata: each platform call is an import of its
    // DLL and name, and framework members that do what the cleaner's functions do count as
    // those functions. The framework's members that run programs, download files or write
    // registry values are not counted among the seven names: ordinary .NET programs use them
    // as often as native ones import CreateProcess.
    const ManagedImports managed = readManagedImports(layout, read);
    if (managed.status == ClrRead::Unreadable) {
        out.managedUnreadable = true;
    } else if (managed.status != ClrRead::NotManaged) {
        out.count += managed.members.size();
        for (const PlatformImport& call : platformImports(managed)) {
            takeName(call.name);
        }
        for (const ManagedHit& hit : managedCapabilities(managed)) {
            out.starter = out.starter || startsPrograms(hit.standsFor);
            if (hit.capability != ManagedCapability::Injection &&
                capabilityNames().count(hit.standsFor) != 0) {
                out.capabilities.insert(hit.standsFor);
                out.managedMembers.push_back(hit.display);
            }
        }
    }
    // A Go program finds its functions at run time: its import table holds a handful of names.
    // What its own code calls and looks up counts as imported.
    const GoCapabilities go = readGoCapabilities(layout, read, goLiteralNames());
    for (const std::string& call : go.calls) {
        out.goCalls.push_back(call);
    }
    out.capabilities.insert(go.capabilities.begin(), go.capabilities.end());
    for (const std::string& name : go.literals) {
        const int indicator = indicatorOf(name);
        if (indicator >= 0) {
            out.indicators.insert(indicator);
        } else if (out.capabilities.insert(name).second) {
            out.goLookedUp.push_back(name);
        }
    }
    out.isDll = (layout.Characteristics & pe::kFileDll) != 0;
    pe::IMAGE_DATA_DIRECTORY exports{};
    if ((layout.Characteristics & pe::kFileDll) != 0 &&
        declaredDirectory(layout, pe::kExportDirectory, exports)) {
        const RvaPlace place = mapRva(layout, exports.VirtualAddress);
        if (place.kind == RvaKind::File) {
            out.exportFrom = place.offset;
            out.exportTo = place.offset + std::min<std::uint64_t>(exports.Size, place.run);
            out.exportsRouteName = exportsRouteNames(read, out.exportFrom, out.exportTo);
            out.exportName = exportedDllName(layout, read, out.exportFrom, out.exportTo);
        }
    }
    if (!readsWhole(source)) {
        return std::nullopt;
    }
    readCarried(path, source, out);
    return out;
}

// The names that count when recovered, in the order of recoverableNames(), each with how it was
// found.
void addRecoveredNames(const EvidenceSource& source,
                       ImportedNames& imported,
                       std::set<int>& indicators,
                       std::set<std::string>& capabilities,
                       FileEvidence& own) {
    RecoveryScan scan;
    if (!scanSourceRecoveries(source, scan)) {
        return;
    }
    if (scan.stubs.count > 0 && !isSystemCallLayer(imported.exportName, imported.isDll)) {
        own.syscallStubs = scan.stubs.count;
        own.firstSyscallStub = scan.stubs.firstOffset;
    }
    own.ordinalDlls = imported.ordinalDlls;
    const HashedNames hashed = hashedNames(scan.hashes);
    const std::string byHash =
        std::string(" by ") + (hashed.found ? nameHashLabel(hashed.hash) : "") + " hash";
    const auto recovered = [&](const std::string& name) -> std::string {
        if (hashed.found &&
            std::find(hashed.names.begin(), hashed.names.end(), name) != hashed.names.end()) {
            return byHash;
        }
        if (scan.hidden.xored.count(name) != 0) {
            return " XOR-ed";
        }
        if (scan.hidden.stackBuilt.count(name) != 0) {
            return " built on the stack";
        }
        return "";
    };
    const std::vector<std::string>& names = recoverableNames();
    bool finder = imported.finder || scan.peb.count > 0;
    for (const std::string& name : names) {
        if (finderNames().count(name) != 0 && !recovered(name).empty()) {
            finder = true;
        }
    }
    if (!finder) {
        return;
    }
    for (const std::string& name : names) {
        const std::string how = recovered(name);
        if (how.empty()) {
            continue;
        }
        bool counted = false;
        if (injectionNames().count(name) != 0) {
            counted = imported.routeNames.insert(name).second || counted;
        }
        const int indicator = mayBeIndicator(name) ? indicatorOf(name) : -1;
        if (indicator >= 0) {
            counted = indicators.insert(indicator).second || counted;
        }
        if (capabilityNames().count(name) != 0 && capabilities.insert(name).second) {
            counted = true;
        }
        if (counted) {
            own.recoveredNames.push_back(name + how);
        }
    }
}

// The one of the seven names that pairs with none (see FileEvidence), as an index.
int settingsIndex() {
    for (std::size_t k = 0; k < kIndicatorNames.size(); ++k) {
        if (std::string(kIndicatorNames[k]) == kSettingsName) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// How many of `indicators` make a pair (RegSetValueEx makes none).
std::size_t pairing(const std::set<int>& indicators) {
    return indicators.size() - indicators.count(settingsIndex());
}

std::string capabilityList(const CleanerCapabilities& c) {
    std::string out;
    const auto add = [&out](bool has, const char* label) {
        if (has) {
            out += (out.empty() ? "" : ", ") + std::string(label);
        }
    };
    add(c.processEnumeration, "process enumeration");
    add(c.processTermination, "termination");
    add(c.fileCleanup, "file cleanup");
    add(c.registryCleanup, "registry cleanup");
    add(c.serviceControl, "service control");
    return out;
}

// What the programs read beside this one can do counts for it: their capability names join the
// program's own where they raise the import check's answer, and their imported names of the
// seven where they make a pair. Only a raise changes `own` (and names the programs behind it):
// a program whose carried programs add nothing is reported as before.
void weighCarried(const std::vector<CarriedImage>& carried,
                  std::set<std::string>& capabilities,
                  std::set<int>& indicators,
                  FileEvidence& own) {
    std::set<std::string> allCapabilities = capabilities;
    std::set<int> allIndicators = indicators;
    long carriedImports = 0;
    struct Part {
        const CarriedImage* image;
        std::set<std::string> capabilities;
        std::set<int> indicators;
    };
    std::vector<Part> parts;
    for (const CarriedImage& image : carried) {
        Part part{&image, {}, {}};
        for (const std::string& name : image.names) {
            if (capabilityLookup().count(name) != 0) {
                part.capabilities.insert(name);
            }
            const int indicator = mayBeIndicator(name) ? indicatorOf(name) : -1;
            if (indicator >= 0) {
                part.indicators.insert(indicator);
            }
        }
        allCapabilities.insert(part.capabilities.begin(), part.capabilities.end());
        allIndicators.insert(part.indicators.begin(), part.indicators.end());
        carriedImports += static_cast<long>(image.importCount);
        parts.push_back(std::move(part));
    }
    const std::string cleaner = decideCleaner(findCapabilities(allCapabilities)).result;
    const auto rank = [](const std::string& word) {
        return word == "POSSIBLE_CLEANER" ? 2 : word == "POSSIBLE_CLEANUP_CAPABILITY" ? 1 : 0;
    };
    if (rank(cleaner) > rank(own.cleaner.value_or(""))) {
        own.cleaner = cleaner;
        own.importCount = own.importCount.value_or(0) + carriedImports;
        capabilities = allCapabilities;
        for (const Part& part : parts) {
            if (!part.capabilities.empty()) {
                own.carriedCapabilities.push_back(
                    part.image->where + ": " + capabilityList(findCapabilities(part.capabilities)));
            }
        }
    }
    if (pairing(allIndicators) >= 2 && pairing(indicators) < 2) {
        indicators = allIndicators;
        for (const Part& part : parts) {
            std::string names;
            for (const int i : part.indicators) {
                names += (names.empty() ? "" : ", ") +
                         std::string(kIndicatorNames[static_cast<std::size_t>(i)]);
            }
            if (!names.empty()) {
                own.carriedNames.push_back(part.image->where + ": " + names);
            }
        }
    }
}

}  // namespace

const std::vector<NamePattern>& lookedForNames() {
    static const std::vector<NamePattern> patterns = [] {
        std::vector<NamePattern> out;
        for (const char* name : kIndicatorNames) {
            out.push_back({name, kLongestSuffix});
        }
        // A capability name counts as looked up only as a C string: programs of some
        // toolchains (Go's system-call packages) keep hundreds of function names as text for
        // lookups they make only on request, ended by nothing in particular.
        for (const std::string& name : capabilityNames()) {
            out.push_back({name, 0, true});
        }
        // The injection routes' names and the finders, also as C strings.
        for (const std::string& name : recoverableNames()) {
            if (capabilityNames().count(name) == 0 &&
                (injectionNames().count(name) != 0 || finderNames().count(name) != 0)) {
                out.push_back({name, 0, true});
            }
        }
        for (const std::string& name : programStarterNames()) {
            out.push_back({name, 0, true});
        }
        // The programs of the commands that remove shadow copies and boot recovery, in any
        // text: where the commands' groups do not count (100 or more imports), the command
        // text is read only when one of them stands in the file.
        for (const std::string& name : recoveryProgramNames()) {
            out.push_back({name, 0, false});
        }
        return out;
    }();
    return patterns;
}

FileEvidence readFileEvidence(const EvidenceSource& source,
                              const Findings& findings,
                              const std::string& programPath) {
    FileEvidence own;
    try {
        std::optional<ImportedNames> imported;
        try {
            imported = readImports(source, programPath);
        } catch (const std::exception&) {
            // Memory running out: the packer check below walks the table itself.
        }
        // The packer check always runs: an answer from outside the scan's own programs (a
        // Python found on PATH) never lowers what the file itself shows.
        const std::optional<PackerReport> report =
            checkPacking(source, imported ? &imported->packer : nullptr);
        if (report && report->verdict != "UNKNOWN") {
            own.packer = report->verdict;
            if (!report->reasons.empty()) {
                own.packerReason = report->reasons.front();
            }
        }
        if (needsOwnNameCount(findings)) {
            own.indicatorNames = countIndicators(source);
        }
        if (!imported) {
            return own;
        }
        const std::optional<StandingNames> standing =
            findStandingNames(source, lookedForNames(), imported->exportFrom, imported->exportTo);
        if (!standing) {
            return own;
        }
        const std::vector<NamePattern>& patterns = lookedForNames();
        std::set<int> indicators = imported->indicators;
        std::set<std::string> capabilities = imported->capabilities;
        const std::size_t recoveryNames = patterns.size() - recoveryProgramNames().size();
        const std::size_t starters = recoveryNames - programStarterNames().size();
        bool starter = imported->starter;
        bool recoveryNamed = false;
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            if (p >= recoveryNames) {
                recoveryNamed = recoveryNamed || standing->ascii[p] || standing->wide[p];
                continue;
            }
            // A C string names a function to look up whether or not the finder is imported
            // (it may be found at run time too); UTF-16 text is handed to a finder only after a
            // conversion, so it counts beside an imported finder.
            const bool usable = standing->ascii[p] || (imported->finder && standing->wide[p]);
            if (!usable) {
                continue;
            }
            if (p < kIndicatorNames.size()) {
                indicators.insert(static_cast<int>(p));
            } else if (p >= starters) {
                starter = starter || imported->finder;
            } else {
                const std::string& name = patterns[p].name;
                if (standing->ascii[p] && injectionNames().count(name) != 0) {
                    imported->standingRouteNames.insert(name);
                }
                if (capabilityNames().count(name) != 0 && imported->finder &&
                    capabilities.insert(name).second) {
                    own.lookedUpNames.push_back(name);
                }
            }
        }
        addRecoveredNames(source, *imported, indicators, capabilities, own);
        own.importWalk = imported->walk == ImportWalk::TooLarge  ? ImportSight::TooLarge
                         : imported->walk == ImportWalk::NoTable ? ImportSight::NoTable
                                                                 : ImportSight::Walked;
        for (const std::string& name : imported->goLookedUp) {
            if (std::find(own.lookedUpNames.begin(), own.lookedUpNames.end(), name) ==
                own.lookedUpNames.end()) {
                own.lookedUpNames.push_back(name);
            }
        }
        own.goCalls = imported->goCalls;
        CleanerCapabilities found = findCapabilities(capabilities);
        // Commands a program can start do what the functions do: each group counts as its
        // functions would, and the commands that remove a machine's way back are a sign of
        // their own. Read only where a program can start one.
        // Runtimes and toolkits of hundreds of imports carry scripts that run commands (a
        // bundled script that ends a process tree with taskkill, lists processes and stops a
        // service): there the commands do not count as capabilities, only the removal of
        // shadow copies and boot recovery does, and the text is read only when one of its
        // programs stands in the file (the largest files are such runtimes).
        const bool manyImports = static_cast<long>(imported->count) >= kManyImports;
        std::optional<CommandSight> sight;
        if (starter && (!manyImports || recoveryNamed)) {
            sight = findCommandText(source);
        }
        if (sight) {
            CommandSight& commands = *sight;
            if (manyImports) {
                for (std::size_t g = 0; g < kCommandGroups; ++g) {
                    commands.groups[g] =
                        commands.groups[g] &&
                        g == static_cast<std::size_t>(CommandGroup::RecoveryRemoval);
                }
            }
            const CleanerCapabilities before = found;
            found.processEnumeration |= commands.has(CommandGroup::Enumeration);
            found.processTermination |= commands.has(CommandGroup::Termination);
            found.fileCleanup |= commands.has(CommandGroup::FileCleanup);
            found.registryCleanup |= commands.has(CommandGroup::RegistryCleanup);
            found.serviceControl |= commands.has(CommandGroup::ServiceControl);
            const bool added[kCommandGroups] = {
                found.processEnumeration != before.processEnumeration,
                found.processTermination != before.processTermination,
                found.fileCleanup != before.fileCleanup,
                found.registryCleanup != before.registryCleanup,
                found.serviceControl != before.serviceControl,
                false,
            };
            for (const CommandName& command : commands.names) {
                if (command.group == CommandGroup::RecoveryRemoval) {
                    own.recoveryCommands.push_back(command.name);
                } else if (added[static_cast<std::size_t>(command.group)]) {
                    own.commands.push_back(command.name);
                }
            }
        }
        own.cleaner = decideCleaner(found).result;
        const std::vector<const InjectionFamily*> routes =
            imported->exportsRouteName
                ? std::vector<const InjectionFamily*>()
                : familiesPresent(imported->routeNames, imported->standingRouteNames);
        for (const InjectionFamily* family : routes) {
            std::string route = family->label;
            std::string sep = " (";
            for (const std::vector<std::string>& step : family->steps) {
                for (const std::string& name : step) {
                    if (imported->routeNames.count(name) != 0 ||
                        (family->standingNamesCount &&
                         imported->standingRouteNames.count(name) != 0)) {
                        route += sep + name;
                        sep = ", ";
                    }
                }
            }
            own.injectionRoutes.push_back(route + ")");
        }
        own.managedMembers = imported->managedMembers;
        own.managedUnreadable = imported->managedUnreadable;
        own.importCount = static_cast<long>(imported->count);
        weighCarried(imported->carried, capabilities, indicators, own);
        own.usableIndicatorNames = static_cast<int>(indicators.size());
        own.usableSettingsName = std::any_of(indicators.begin(), indicators.end(), [](int i) {
            return std::string(kIndicatorNames[static_cast<std::size_t>(i)]) == kSettingsName;
        });
    } catch (const std::exception&) {
        // Memory running out: what was found so far stands, the rest is not run.
    }
    return own;
}

FileEvidence readFileEvidence(const std::string& path, const Findings& findings) {
    EvidenceSource source;
    if (!openEvidenceSource(path, source)) {
        return FileEvidence{};
    }
    return readFileEvidence(source, findings, path);
}
