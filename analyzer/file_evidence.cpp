#include "file_evidence.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <unordered_set>

#include "api_strings.h"
#include "ascii.h"
#include "cleaner_verdict.h"
#include "command_text.h"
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
};

// The import and delay-import tables of `source`, and its .NET metadata: empty when the file is
// no image dorsik reads or could not be read.
std::optional<ImportedNames> readImports(const EvidenceSource& source) {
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
    visitor.name = [&](const std::string& name) {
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
            out.starter = out.starter || startsPrograms(hit.standsFor);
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
    return out;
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

FileEvidence readFileEvidence(const EvidenceSource& source, const Findings& findings) {
    FileEvidence own;
    try {
        std::optional<ImportedNames> imported;
        try {
            imported = readImports(source);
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
            } else if (imported->finder && capabilities.insert(patterns[p].name).second) {
                own.lookedUpNames.push_back(patterns[p].name);
            }
        }
        own.usableIndicatorNames = static_cast<int>(indicators.size());
        own.usableSettingsName = std::any_of(indicators.begin(), indicators.end(), [](int i) {
            return std::string(kIndicatorNames[static_cast<std::size_t>(i)]) == kSettingsName;
        });
        own.importWalk = imported->walk == ImportWalk::TooLarge  ? ImportSight::TooLarge
                         : imported->walk == ImportWalk::NoTable ? ImportSight::NoTable
                                                                 : ImportSight::Walked;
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
        own.managedMembers = imported->managedMembers;
        own.managedUnreadable = imported->managedUnreadable;
        own.importCount = static_cast<long>(imported->count);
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
    return readFileEvidence(source, findings);
}
