#pragma once

#include <set>
#include <string>
#include <vector>

// True when some element of `wanted` is an element of `names`, compared whole and byte for byte.
// Either set being empty gives false.
bool containsAny(const std::set<std::string>& names, const std::set<std::string>& wanted);

// Which of the five cleaner capabilities an import name set shows.
struct CleanerCapabilities {
    bool processEnumeration = false;
    bool processTermination = false;
    bool fileCleanup = false;
    bool registryCleanup = false;
    bool serviceControl = false;
};

CleanerCapabilities findCapabilities(const std::set<std::string>& names);

// Every name of the five capability lists: the only imported names that can change a verdict.
const std::set<std::string>& capabilityNames();

// How far a run of dorsik got with its file.
enum class DorsikStage {
    NoTarget,         // no file named
    ReadFailed,       // the file could not be opened or read
    InvalidPe,        // not a PE image
    NoImportTable,    // no import directory, or one that does not translate
    ImportsTooLarge,  // the walk stopped at its bound before any cleaner pattern showed
    Analyzed,         // the import table was walked
};

// dorsik's decision, before any wording: the report and the exit status follow from it alone.
struct DorsikDecision {
    DorsikStage stage = DorsikStage::NoTarget;
    CleanerCapabilities capabilities;  // all false unless the import table was walked
    int capabilityCount = 0;           // 0 to 5
    std::string result;                // the DORSIK_RESULT= value
    std::string reason;                // the REASON= value
};

// The verdict for an import table that was walked, by the cleaner-pattern rules.
DorsikDecision decideCleaner(const CleanerCapabilities& capabilities);

// The whole run of the analyzer on its command line (`args[0]` is the program name, `args[1]`
// the file): reads the file's headers and import tables by position, checks the headers,
// walks the imports and decides.
DorsikDecision decideDorsik(const std::vector<std::string>& args);

// The report for `decision` about `target` (the path as given), every line ending with LF.
std::string formatDorsikReport(const std::string& target, const DorsikDecision& decision);

// The exit status for `decision`: 1 only when no file was named.
int dorsikExitStatus(const DorsikDecision& decision);

// The whole run: fills `report` with the text to print and returns the exit status.
int dorsikReport(const std::vector<std::string>& args, std::string& report);
