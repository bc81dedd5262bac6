#include "verdict_table.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include "api_strings.h"
#include "import_walker.h"
#include "report_text.h"

namespace {

const char kNoAnswer[] = "no usable answer";

// Answers a finding can give in the table beside its own words.
const char kInsideText[] = "NAMES_INSIDE_TEXT";
const char kOneName[] = "ONE_NAME";
const char kBesideSettings[] = "ONE_NAME_AND_REGSETVALUEEX";
const char kSignedSuffix[] = " (validly signed)";
// What a layout finding's row says when a valid signature and no code finding leave it out.
const char kVouchedNote[] =
    "not counted: validly signed and no code finding, the signer vouches for the layout";
const char kTooLarge[] = "TOO_LARGE";

// `n` in digits grouped by threes with commas: 4194304 as "4,194,304".
std::string groupedDigits(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

const std::string kManyImportsText = std::to_string(kManyImports);
const std::string kManyImportsSuffix = " (among " + kManyImportsText + " or more imports)";

// What the analyzer sees of calls made without names (see FileEvidence).
const char kInjectionRoute[] = "INJECTION_ROUTE";
const char kOwnChecks[] = "Analyzer";
const char kSyscallStubs[] = "SYSCALL_STUBS";
const char kOrdinalImports[] = "SYSTEM_ORDINAL_IMPORTS";
const char kRecoveryRemoval[] = "RECOVERY_REMOVAL";

const std::vector<ScoreRule> kScoringTable = {
    {"Travesk1", "SUSPICIOUS", 3, "the file looks packed or obfuscated"},
    {"Travesk1", "CLEAN", 0, "no sign of packing"},
    {"Travesk2", "SUSPICIOUS", 3,
     "two or more names of functions for injection, running programs, downloads, as names the "
     "program imports or can look up"},
    {"Travesk2", kInsideText, 0,
     "two or more of the seven names, but fewer than two as names a program can use: the rest "
     "lie inside longer text"},
    {"Travesk2", kBesideSettings, 0,
     "one name of injection, running programs or downloads beside RegSetValueEx, which "
     "programs that keep their settings in the registry import: counts as one name"},
    {"Travesk2", kOneName, 0, "one of the seven names: ordinary programs hold one"},
    {"Travesk2", "CLEAN", 0, "none of the seven function names"},
    {"Travesk3", "SUSPICIOUS", 2, "sections that are writable and executable"},
    {"Travesk3", "CLEAN", 0, "no writable and executable section"},
    {"Signature", "VALID", -1, "signed by a trusted publisher"},
    {"Signature", "UNTRUSTED", 0, "signed, but not by a trusted publisher: counts for nothing"},
    {"Signature", "UNSIGNED", 0, "not signed"},
    {"Signature", "INVALID", 2, "signature broken: the file changed after signing"},
    {"Dorsik", "POSSIBLE_CLEANER", 3, "imports process, cleanup and service control"},
    {"Dorsik", "POSSIBLE_CLEANUP_CAPABILITY", 2,
     "imports process enumeration, termination and cleanup: a cleaner's core, most of what a "
     "program of fewer than " +
         kManyImportsText + " imports does"},
    {"Dorsik", "POSSIBLE_CLEANUP_CAPABILITY" + kManyImportsSuffix, 1,
     "imports process enumeration, termination and cleanup among " + kManyImportsText +
         " or more functions, as runtimes and toolkits do"},
    {"Dorsik", "POSSIBLE_CLEANER (validly signed)", 0,
     "imports process, cleanup and service control; not counted: validly signed, as security "
     "and system tools are"},
    {"Dorsik", "POSSIBLE_CLEANUP_CAPABILITY (validly signed)", 0,
     "imports process management and cleanup; not counted: validly signed"},
    {"Dorsik", kTooLarge, 3,
     "an import table no linker makes: the walk stopped at its bound of " +
         groupedDigits(kMaxImportEntries) + " entries"},
    {"Dorsik", "NOT_DETECTED", 0, "no cleaner pattern in the imports"},
    // Calls a program makes without names the other checks see.
    {"Travesk2", kInjectionRoute, 3,
     "every step of a route into another process, by documented or native-layer names the "
     "program imports or can look up"},
    {kOwnChecks, kSyscallStubs, 3,
     "system-call stubs outside ntdll and win32u: code that reaches the kernel with no import "
     "and no name"},
    {kOwnChecks, kOrdinalImports, 3,
     "functions of kernel32, advapi32, ntdll, psapi, user32 or the service DLLs imported by "
     "ordinal, which linkers do only when told, hiding which functions they are"},
    {"Commands", kRecoveryRemoval, 3,
     "runs commands that delete shadow copies or backups or turn off boot recovery, as "
     "ransomware does before it encrypts"},
    {"Commands", "RECOVERY_REMOVAL (validly signed)", 0,
     "runs commands that delete shadow copies, backups or boot recovery; not counted: validly "
     "signed, as backup and system tools are"},
};

const ScoreRule* ruleFor(const char* finding, const std::string& answer) {
    for (const ScoreRule& rule : kScoringTable) {
        if (answer == rule.answer && std::string(finding) == rule.finding) {
            return &rule;
        }
    }
    return nullptr;
}

// The row for `finding` that answered `answer` (empty: no answer), with `note` saying where
// the answer came from when it was not the finding as received.
WeighedFinding weigh(const char* finding,
                     const std::string& value,
                     const std::string& answer,
                     const std::string& note) {
    WeighedFinding out;
    out.label = finding;
    out.value = value;
    out.meaning = kNoAnswer;
    if (const ScoreRule* rule = ruleFor(finding, answer)) {
        out.known = true;
        out.points = rule->points;
        out.meaning = rule->meaning;
    }
    if (!note.empty()) {
        out.meaning = note + ": " + out.meaning;
    }
    return out;
}

std::string signedPoints(int points) {
    if (points > 0) {
        return "+" + std::to_string(points);
    }
    return std::to_string(points);
}

bool isVerdictWord(const std::string& word) {
    return word == "SUSPICIOUS" || word == "CLEAN";
}

WeighedFinding weighPacking(const Findings& findings, const FileEvidence& own) {
    const std::string& given = findings.travesk1;
    // The more suspicious of the two answers counts: the packer check runs in the deciding tool
    // whatever Travesk1 said, so no answer from outside the scan's own programs lowers it.
    std::string answer;
    for (const char* word : {"SUSPICIOUS", "CLEAN"}) {
        if (answer.empty() && (given == word || own.packer == word)) {
            answer = word;
        }
    }
    if (answer.empty() || given == answer) {
        return weigh("Travesk1", given, answer, "");
    }
    std::string note = given == kPythonNotRun
                           ? "not run: a non-administrator can change the Python on PATH"
                       : given == kToolStopped ? "stopped after the scan's time bound"
                       : isVerdictWord(given)  ? "Travesk1 said " + given
                                               : std::string("no answer");
    note += "; the analyzer's own packer check";
    WeighedFinding row = weigh("Travesk1", given, answer, note);
    if (answer == "SUSPICIOUS" && !own.packerReason.empty()) {
        row.meaning += " (" + own.packerReason + ")";
    }
    return row;
}

// " (imported by programs beside it: A; B)" for the programs read beside this one, or nothing.
std::string carriedNote(const std::vector<std::string>& carried) {
    if (carried.empty()) {
        return "";
    }
    std::string note = " (imported by programs it carries or loads from its folder: ";
    for (std::size_t i = 0; i < carried.size(); ++i) {
        note += (i == 0 ? "" : "; ") + carried[i];
    }
    return note + ")";
}

WeighedFinding weighNames(const Findings& findings, const FileEvidence& own) {
    const std::string& given = findings.travesk2;
    if (!own.usableIndicatorNames) {
        // The file could not be read here: travesk2's answer stands as given.
        if (given == "UNKNOWN" && own.indicatorNames) {
            const int counted = *own.indicatorNames;
            const std::string answer = counted >= kSuspiciousNameCount ? "SUSPICIOUS"
                                       : counted == 1                  ? kOneName
                                                                       : "CLEAN";
            return weigh("Travesk2", given, answer, "counted by the analyzer");
        }
        return weigh("Travesk2", given, isVerdictWord(given) ? given : std::string(), "");
    }
    // How many names the bytes hold, as travesk2 counts them (kSuspiciousNameCount standing for
    // that many or more; -1 when neither travesk2 nor the analyzer counted them).
    const int inBytes = given == "SUSPICIOUS" ? kSuspiciousNameCount
                        : given == "CLEAN"    ? 0
                                              : own.indicatorNames.value_or(-1);
    const int usable = *own.usableIndicatorNames;
    // RegSetValueEx is how programs keep their settings: 110 of the 1,812 programs and DLLs of
    // the normal and third-party corpora import it, each of the other six names at most five of
    // them (bench/RESULTS.md). It makes no pair.
    const int pairing = usable - (own.usableSettingsName ? 1 : 0);
    const std::string answer = pairing >= kSuspiciousNameCount   ? "SUSPICIOUS"
                               : usable >= kSuspiciousNameCount  ? kBesideSettings
                               : inBytes >= kSuspiciousNameCount ? kInsideText
                               : inBytes == 1 || usable == 1     ? kOneName
                                                                 : "CLEAN";
    if (answer != "SUSPICIOUS" && !own.injectionRoutes.empty()) {
        std::string note = "counted by the analyzer, " + own.injectionRoutes.front();
        return weigh("Travesk2", given, kInjectionRoute, note);
    }
    if (answer == given) {
        return weigh("Travesk2", given, answer, "");
    }
    std::string note = "counted by the analyzer";
    if (answer == "SUSPICIOUS" || answer == kInsideText || answer == kBesideSettings) {
        note += ", " + std::to_string(usable) + " of them imported or kept as names";
    }
    note += carriedNote(own.carriedNames);
    return weigh("Travesk2", given, answer, note);
}

int cleanerRank(const std::string& word) {
    return word == "POSSIBLE_CLEANER"              ? 2
           : word == "POSSIBLE_CLEANUP_CAPABILITY" ? 1
           : word == "NOT_DETECTED"                ? 0
                                                   : -1;
}

WeighedFinding weighImports(const Findings& findings, const FileEvidence& own) {
    const std::string& given = findings.dorsik;
    // The more suspicious of dorsik's answer and the deciding tool's own reading, which also
    // counts the names a program can look up.
    const std::string ownAnswer = own.cleaner.value_or("");
    std::string answer = cleanerRank(given) >= cleanerRank(ownAnswer) ? given : ownAnswer;
    if (cleanerRank(answer) < 0) {
        answer.clear();
    }
    if (own.importWalk == ImportSight::TooLarge && cleanerRank(answer) < 2) {
        answer = kTooLarge;
    }
    // A .NET program whose metadata cannot be read shows nothing of what it imports: no
    // answer, unless a cleaner already showed.
    const bool unreadable = own.managedUnreadable && cleanerRank(answer) < 1;
    if (unreadable) {
        answer.clear();
    }
    if (findings.signature == "VALID" && cleanerRank(answer) > 0) {
        answer += kSignedSuffix;
    } else if (answer == "POSSIBLE_CLEANUP_CAPABILITY" &&
               own.importCount.value_or(0) >= kManyImports) {
        answer += kManyImportsSuffix;
    }
    std::string note;
    if (answer.compare(0, given.size(), given) != 0 || given.empty()) {
        note = cleanerRank(given) >= 0 ? "dorsik said " + given
               : given == kToolStopped ? "stopped after the scan's time bound"
                                       : std::string("no answer");
        note += "; the analyzer's own import check";
        if (unreadable) {
            note += " (a .NET program whose metadata cannot be read)";
        }
        if (!own.managedMembers.empty()) {
            note += " (with .NET members:";
            for (const std::string& member : own.managedMembers) {
                note += " " + member;
            }
            note += ")";
        }
        if (!own.goCalls.empty()) {
            note += " (with Go calls:";
            for (const std::string& call : own.goCalls) {
                note += " " + call;
            }
            note += ")";
        }
        note += carriedNote(own.carriedCapabilities);
        if (!own.lookedUpNames.empty()) {
            note += " (with names the program can look up:";
            for (const std::string& name : own.lookedUpNames) {
                note += " " + name;
            }
            note += ")";
        }
        if (!own.recoveredNames.empty()) {
            note += " (with names recovered from their disguises:";
            std::string sep = " ";
            for (const std::string& name : own.recoveredNames) {
                note += sep + name;
                sep = ", ";
            }
            note += ")";
        }
        if (!own.commands.empty()) {
            note += " (with commands the program can run:";
            for (const std::string& name : own.commands) {
                note += " " + name + (&name == &own.commands.back() ? "" : ",");
            }
            note += ")";
        }
    }
    return weigh("Dorsik", given, answer, note);
}

// The analyzer's own signs, each a row of its own after the five findings, present only when
// the sign is.
std::vector<WeighedFinding> weighOwnSigns(const FileEvidence& own) {
    std::vector<WeighedFinding> rows;
    if (own.syscallStubs > 0) {
        rows.push_back(weigh(kOwnChecks, kSyscallStubs, kSyscallStubs,
                             std::to_string(own.syscallStubs) + " stub" +
                                 (own.syscallStubs == 1 ? "" : "s") + ", the first at offset " +
                                 hexNumber(own.firstSyscallStub)));
    }
    if (!own.ordinalDlls.empty()) {
        std::string from = "by ordinal from";
        for (const std::string& dll : own.ordinalDlls) {
            from += " " + dll;
        }
        rows.push_back(weigh(kOwnChecks, kOrdinalImports, kOrdinalImports, from));
    }
    return rows;
}

// Shown only when the file holds such a command: a row for every file would change every
// report.
bool weighRecovery(const Findings& findings, const FileEvidence& own, WeighedFinding& row) {
    if (own.recoveryCommands.empty()) {
        return false;
    }
    std::string answer = kRecoveryRemoval;
    if (findings.signature == "VALID") {
        answer += kSignedSuffix;
    }
    std::string note = "counted by the analyzer (";
    for (const std::string& name : own.recoveryCommands) {
        note += name + (&name == &own.recoveryCommands.back() ? ")" : ", ");
    }
    row = weigh("Commands", kRecoveryRemoval, answer, note);
    return true;
}

}  // namespace

const std::vector<ScoreRule>& scoringTable() {
    return kScoringTable;
}

bool needsOwnNameCount(const Findings& findings) {
    return findings.travesk2 == "UNKNOWN";
}

Decision decideVerdict(const Findings& findings, const FileEvidence& own) {
    Decision d;
    WeighedFinding packing = weighPacking(findings, own);
    const WeighedFinding names = weighNames(findings, own);
    WeighedFinding writableCode =
        weigh("Travesk3", findings.travesk3,
              isVerdictWord(findings.travesk3) ? findings.travesk3 : std::string(), "");
    const WeighedFinding signature = weigh("Signature", findings.signature, findings.signature, "");
    const WeighedFinding imports = weighImports(findings, own);
    // A valid signature from a trusted publisher vouches for how the file is laid out: a
    // packed-looking or writable and executable image with no code finding (no names of
    // injection, running programs or downloads; no cleaner pattern, signed or not) counts
    // nothing for its layout. Code findings count as ever, and so does the layout beside them.
    const bool codeFinding = names.points > 0 || imports.points > 0 ||
                             cleanerRank(findings.dorsik) > 0 ||
                             cleanerRank(own.cleaner.value_or("")) > 0;
    if (findings.signature == "VALID" && !codeFinding) {
        for (WeighedFinding* layout : {&packing, &writableCode}) {
            if (layout->points > 0) {
                layout->points = 0;
                layout->meaning = std::string(kVouchedNote) + ": " + layout->meaning;
            }
        }
    }
    d.rows = {packing, names, writableCode, signature, imports};
    for (const WeighedFinding& row : weighOwnSigns(own)) {
        d.rows.push_back(row);
    }
    WeighedFinding recovery;
    if (weighRecovery(findings, own, recovery)) {
        d.rows.push_back(recovery);
    }

    for (const WeighedFinding& row : d.rows) {
        d.score += row.points;
    }
    const WeighedFinding* const contents[] = {&packing, &names, &writableCode, &imports};
    static_assert(std::size(contents) == kContentAnalyzers, "one row per content analyzer");
    for (const WeighedFinding* content : contents) {
        d.answers += content->known ? 1 : 0;
    }
    const bool stopped = findings.travesk1 == kToolStopped || findings.travesk2 == kToolStopped ||
                         findings.travesk3 == kToolStopped || findings.signature == kToolStopped ||
                         findings.dorsik == kToolStopped;

    const std::string score = std::to_string(d.score);
    const std::string ofAll = " of " + std::to_string(kContentAnalyzers) + " analyzers";
    if (d.score >= kSuspiciousScore) {
        d.verdict = "SUSPICIOUS";
        d.reason = "The findings add up to " + score + " points, at least " +
                   std::to_string(kSuspiciousScore) + ".";
    } else if (d.score > kCleanScore) {
        d.reason = "The findings add up to " + score +
                   " points: too many for clean, too few for suspicious. No verdict.";
    } else if (stopped) {
        d.reason = "The findings add up to " + score +
                   " points, but the scan had to stop a tool on this file. No verdict.";
    } else if (d.answers >= kAnswersForClean && imports.known) {
        d.verdict = "CLEAN";
        d.reason = "The findings add up to " + score + " points and " + std::to_string(d.answers) +
                   ofAll + " answered.";
    } else if (d.answers >= kAnswersForClean) {
        d.reason = "The findings add up to " + score +
                   " points, but no import check answered (dorsik gave no answer and the "
                   "analyzer could not read the import table). No verdict.";
    } else {
        d.reason = "Only " + std::to_string(d.answers) + ofAll + " answered, fewer than " +
                   std::to_string(kAnswersForClean) + ". No verdict.";
    }
    return d;
}

std::string formatDecision(const std::string& path, const Decision& decision) {
    std::string out = "File: \"" + reportText(path, ReportText::ControlsAsQuestionMarks) + "\"\n";
    for (const WeighedFinding& row : decision.rows) {
        std::string line =
            row.label + " = \"" + reportText(row.value, ReportText::ControlsAsQuestionMarks) + "\"";
        line.resize(std::max<std::size_t>(line.size(), 42), ' ');
        // The meaning may quote the file (a section name in the packer check's reason).
        line += signedPoints(row.points) + "  " +
                reportText(row.meaning, ReportText::ControlsAsQuestionMarks);
        out += line + "\n";
    }
    out += "Score: " + std::to_string(decision.score) + " (suspicious from " +
           std::to_string(kSuspiciousScore) + ", clean up to " + std::to_string(kCleanScore) +
           " with " + std::to_string(kAnswersForClean) + " of " +
           std::to_string(kContentAnalyzers) + " analyzers answering)\n";
    out += "Decision: " + decision.reason + "\n";
    if (!decision.verdict.empty()) {
        out += "Kelvarotha:\n" + decision.verdict + "\n";
    }
    return out;
}

std::string formatMalformedCall(std::size_t findingCount) {
    return "Decision: expected a path and " + std::to_string(kFindingCount) + " findings, got " +
           std::to_string(findingCount) +
           " findings (a finding with a double quote splits in two). No verdict.\n";
}
