#pragma once

#include <string>
#include <vector>

// The five findings that the scan hands to the deciding tool, in the order of its command line.
// Each is taken as received: a known word, "UNKNOWN", an empty string or any other text.
struct Findings {
    std::string travesk1;   // packing and obfuscation
    std::string travesk2;   // suspicious API names in the raw bytes
    std::string travesk3;   // writable and executable sections
    std::string signature;  // signature status from card
    std::string dorsik;     // cleaner pattern in the import table
};

// What the deciding tool learnt by reading the program file itself, for findings that do not
// answer on their own: a Travesk1 finding other than CLEAN or SUSPICIOUS (Python missing, the
// script failing) and a Travesk2 finding of UNKNOWN, which stands both for "exactly one of the
// seven names" and for "could not read the file".
struct OwnChecks {
    // The packer check run on the path: "CLEAN", "SUSPICIOUS", or empty when it was not run or
    // could not read the file; `packerReason` holds its first reason, if any.
    std::string packer;
    std::string packerReason;
    // How many of the seven function names the file holds, or -1 when they were not counted
    // (not run, or the file is not a PE image that travesk2 would read).
    int indicatorNames = -1;
    // How many of the seven names stand as names a program can import or look up (zero-ended,
    // not inside a longer run of text), counted when two or more names were found; -1 when not
    // counted.
    int standingNames = -1;
    // dorsik's import check run on the path: its DORSIK_RESULT word ("POSSIBLE_CLEANER",
    // "POSSIBLE_CLEANUP_CAPABILITY", "NOT_DETECTED"), or empty when it was not run or gave no
    // answer (the file is not a PE image it can read).
    std::string imports;
};

// True when the Travesk1 finding is no answer, so the deciding tool should run the packer
// check itself.
bool needsOwnPackerCheck(const Findings& findings);

// True when the Travesk2 finding is UNKNOWN, so the deciding tool should count the names itself.
bool needsOwnNameCount(const Findings& findings);

// True when the dorsik finding is no answer (a failed run, a file it could not read), so the
// deciding tool should run the import check itself.
bool needsOwnImportCheck(const Findings& findings);

// One finding as the table weighed it.
struct WeighedFinding {
    std::string label;    // "Travesk1", "Signature", ...
    std::string value;    // the finding as received
    bool known = false;   // the value is one the table knows for this finding
    int points = 0;       // what it added to the score (negative: weighs against harm)
    std::string meaning;  // one short phrase for the reader
};

// Score at and above which the verdict is SUSPICIOUS.
constexpr int kSuspiciousScore = 3;
// Score at and below which the verdict may be CLEAN ...
constexpr int kCleanScore = 1;
// ... when at least this many of the four content analyzers (Travesk1, Travesk2, Travesk3,
// dorsik) gave a known answer, and dorsik's is one of them (given or found by the deciding
// tool): the import check is the only one that sees a cleaner, so it never goes missing from
// a CLEAN.
constexpr int kAnswersForClean = 3;

struct Decision {
    std::vector<WeighedFinding> rows;  // the five findings, in command-line order
    int score = 0;
    int answers = 0;      // content analyzers with a known answer, 0 to 4
    std::string verdict;  // "SUSPICIOUS", "CLEAN", or empty when the tool cannot decide
    std::string reason;   // one sentence saying why
};

// Points of each finding (see the README for the whole table).
constexpr int kPackedPoints = 3;        // Travesk1 SUSPICIOUS
constexpr int kApiNamesPoints = 3;      // Travesk2 SUSPICIOUS: two or more of the seven names
constexpr int kWritableCodePoints = 2;  // Travesk3 SUSPICIOUS

// Weighs the five findings with the scoring table (see the README) and reaches a verdict.
// `own` fills in what the deciding tool found itself where a finding gave no usable answer.
Decision decideVerdict(const Findings& findings, const OwnChecks& own = OwnChecks{});

// The deciding tool's whole report for `path`: the weighed findings, the score, the reason and,
// when a verdict was reached, the marker "Kelvarotha:" LF and the verdict word as the last line.
// Text taken from the input is quoted and stripped of control bytes, so it can never form a
// marker or a line of its own.
std::string formatDecision(const std::string& path, const Decision& decision);

// The report for a command line that does not carry exactly the path and five findings: it says
// so and carries no marker.
std::string formatMalformedCall(std::size_t findingCount);

// Text from the input as the tools echo it: printable ASCII and UTF-8 bytes pass, a control byte
// (LF, CR, TAB...) becomes '?', so an echoed value stays on its own line and inside its quotes.
std::string printableText(const std::string& text);
