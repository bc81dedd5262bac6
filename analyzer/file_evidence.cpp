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
#include "evidence_source.h"
#include "file_stream.h"
#include "import_walker.h"
#include "managed_capabilities.h"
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
    // The DLLs the tables name that may come from the program's folder, with what it imports
    // from each; and the programs read beside this one (carried inside it, or such DLLs).
    std::vector<ImportedLibrary> libraries;
    std::vector<CarriedImage> carried;
};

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
    // The DLLs that may come from the program's folder, and what is imported from each.
    std::size_t library = 0;  // out.libraries' entry the names belong to, plus 1; 0: none
    visitor.library = [&](const std::string& dll) {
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
            if (hit.capability != ManagedCapability::Injection &&
                capabilityNames().count(hit.standsFor) != 0) {
                out.capabilities.insert(hit.standsFor);
                out.managedMembers.push_back(hit.display);
            }
        }
    }
    pe::IMAGE_DATA_DIRECTORY exports{};
    if ((layout.Characteristics & pe::kFileDll) != 0 &&
        declaredDirectory(layout, pe::kExportDirectory, exports)) {
        const RvaPlace place = mapRva(layout, exports.VirtualAddress);
        if (place.kind == RvaKind::File) {
            out.exportFrom = place.offset;
            out.exportTo = place.offset + std::min<std::uint64_t>(exports.Size, place.run);
        }
    }
    if (!readsWhole(source)) {
        return std::nullopt;
    }
    readCarried(path, source, out);
    return out;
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
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            // A C string names a function to look up whether or not the finder is imported
            // (it may be found at run time too); UTF-16 text is handed to a finder only after a
            // conversion, so it counts beside an imported finder.
            const bool usable = standing->ascii[p] || (imported->finder && standing->wide[p]);
            if (!usable) {
                continue;
            }
            if (p < kIndicatorNames.size()) {
                indicators.insert(static_cast<int>(p));
            } else if (imported->finder && capabilities.insert(patterns[p].name).second) {
                own.lookedUpNames.push_back(patterns[p].name);
            }
        }
        own.importWalk = imported->walk == ImportWalk::TooLarge  ? ImportSight::TooLarge
                         : imported->walk == ImportWalk::NoTable ? ImportSight::NoTable
                                                                 : ImportSight::Walked;
        own.managedMembers = imported->managedMembers;
        own.managedUnreadable = imported->managedUnreadable;
        own.importCount = static_cast<long>(imported->count);
        own.cleaner = decideCleaner(findCapabilities(capabilities)).result;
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
