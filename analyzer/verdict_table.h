#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// How many findings the command line carries after the path.
constexpr std::size_t kFindingCount = 5;
// How many of them judge the file's content (all but the signature).
constexpr std::size_t kContentAnalyzers = 4;

// The words the scan passes in a finding's place when it has none to pass: the tool was
// stopped after the scan's time bound, or the Python on PATH was not started because a
// non-administrator can change it (the scan prints UNKNOWN for both).
constexpr const char* kToolStopped = "TIMEOUT";
constexpr const char* kPythonNotRun = "PYTHON_NOT_RUN";

// How far the deciding tool's own walk of the import tables got.
enum class ImportSight {
    NotRead,   // the file could not be read as a PE image
    NoTable,   // no import table
    Walked,    // every descriptor read
    TooLarge,  // the walk stopped at its bound: a table no linker makes
};

// What the deciding tool learnt by reading the program file itself. Each check that could not
// read the file leaves its field empty (std::nullopt): "not read" is never a value of its own.
struct FileEvidence {
    // The packer check run on the path: "CLEAN" or "SUSPICIOUS"; `packerReason` holds its first
    // reason, if any.
    std::optional<std::string> packer;
    std::string packerReason;
    // How many of the seven function names the file holds as travesk2 counts them, when its
    // finding was UNKNOWN (which stands both for "exactly one name" and for "could not read
    // the file"); empty when not counted.
    std::optional<int> indicatorNames;
    // How many of the seven names the program can use: imported (import or delay-import
    // table), kept as a C string, or kept as UTF-16 text beside an imported function finder;
    // empty when the file was not read.
    std::optional<int> usableIndicatorNames;
    // Whether RegSetValueEx is one of them: the one of the seven that programs keeping their
    // settings in the registry import, so it pairs with none of the others.
    bool usableSettingsName = false;
    ImportSight importWalk = ImportSight::NotRead;
    // dorsik's decision over the imported names together with the capability names the program
    // can look up (kept as names beside an imported function finder): "POSSIBLE_CLEANER",
    // "POSSIBLE_CLEANUP_CAPABILITY", "NOT_DETECTED"; empty when the file was not read.
    std::optional<std::string> cleaner;
    // The capability names that count only because they can be looked up, in table order.
    std::vector<std::string> lookedUpNames;
    // A .NET program: the framework members that count as the cleaner's functions, and
    // whether its metadata could not be read (then the import check has no answer).
    std::vector<std::string> managedMembers;
    bool managedUnreadable = false;
    // A Go program: the system-call wrappers its main package calls ("syscall.TerminateProcess"),
    // which count as imports of the functions they call.
    std::vector<std::string> goCalls;
    // How many functions the program imports (import and delay-import tables, a .NET
    // program's platform calls and member references); empty when not read. With the functions
    // of the programs in carriedCapabilities when they raised `cleaner`.
    std::optional<long> importCount;

    // Names recovered from their disguises, and code that reaches functions without names.
    // The capability names found by hash, XOR-ed or built on the stack count in `cleaner` when
    // the program can look names up (a function finder imported or recovered, or a read of the
    // process environment block in its code); each is listed here with how it was found
    // ("TerminateProcess by ROR13 hash", "OpenSCManagerW XOR-ed", "DeleteFileW built on the
    // stack"), in table order.
    std::vector<std::string> recoveredNames;
    // The injection routes whose every step the program imports or can look up: a route's
    // label, then its names.
    std::vector<std::string> injectionRoutes;
    // System-call stubs in an image that is not ntdll or win32u, and the file offset of the
    // first one.
    std::size_t syscallStubs = 0;
    std::uint64_t firstSyscallStub = 0;
    // The system DLLs (kernel32, advapi32, ntdll, psapi, user32, the service DLLs) from which
    // the program imports by ordinal, lower-cased, in table order.
    std::vector<std::string> ordinalDlls;
    // Commands in the file's text, read where the program can start one: those that gave the
    // import check a group the functions did not ("taskkill", "sc stop"), and those that remove
    // shadow copies, backups or boot recovery ("vssadmin delete shadows").
    std::vector<std::string> commands;
    std::vector<std::string> recoveryCommands;
    // Programs read beside this one (carried inside the file, or DLLs it loads from its own
    // folder) whose imports raised `cleaner` or made a pair of the seven names, each as where it
    // lies and what it adds: "RCDATA 101, zlib: process enumeration, termination, service
    // control", "helper.dll in the program's folder: WriteProcessMemory, CreateRemoteThread".
    std::vector<std::string> carriedCapabilities;
    std::vector<std::string> carriedNames;
};

// True when the Travesk2 finding is UNKNOWN, so the deciding tool should count the names itself.
bool needsOwnNameCount(const Findings& findings);

// One finding as the table weighed it.
struct WeighedFinding {
    std::string label;    // "Travesk1", "Signature", ...
    std::string value;    // the finding as received
    bool known = false;   // an answer was found for this finding (given or read from the file)
    int points = 0;       // what it added to the score (negative: weighs against harm)
    std::string meaning;  // one short phrase for the reader
};

// One line of the scoring table: the answer a finding gave (or the deciding tool found in the
// file in its place) and what it weighs. The README's table lists the same lines.
struct ScoreRule {
    // "Travesk1", "Travesk2", "Travesk3", "Signature", "Dorsik", "Analyzer" or "Commands": the
    // last two are signs the deciding tool finds itself, shown only when the file shows them.
    const char* finding;
    std::string answer;
    int points;
    std::string meaning;
};

// The whole scoring table, in the README's order.
const std::vector<ScoreRule>& scoringTable();

// Score at and above which the verdict is SUSPICIOUS.
constexpr int kSuspiciousScore = 3;
// Score at and below which the verdict may be CLEAN ...
constexpr int kCleanScore = 1;
// ... when at least this many of the kContentAnalyzers content analyzers (Travesk1, Travesk2,
// Travesk3, dorsik) gave a known answer, and dorsik's is one of them (given or found by the
// deciding tool): the import check is the only one that sees a cleaner, so it never goes missing
// from a CLEAN. A tool the scan had to stop on the file rules CLEAN out too.
constexpr int kAnswersForClean = 3;
// A cleaner's core (process enumeration, termination and cleanup without the service API) is
// most of what a program of fewer imports does; runtimes and toolkits (Node, Deno, Bun, GNAT's
// runtime, image libraries) import the same three groups among hundreds of other functions.
constexpr long kManyImports = 100;

struct Decision {
    // The five findings, in command-line order, then a row for each of the deciding tool's own
    // signs that is present (system-call stubs, ordinal imports from the system DLLs, commands
    // that remove recovery).
    std::vector<WeighedFinding> rows;
    int score = 0;
    int answers = 0;      // content analyzers with a known answer, 0 to 4
    std::string verdict;  // "SUSPICIOUS", "CLEAN", or empty when the tool cannot decide
    std::string reason;   // one sentence saying why
};

// Weighs the five findings with the scoring table (see the README) and reaches a verdict.
// `own` fills in what the deciding tool found itself where a finding gave no usable answer.
Decision decideVerdict(const Findings& findings, const FileEvidence& own = FileEvidence{});

// The deciding tool's whole report for `path`: the weighed findings, the score, the reason and,
// when a verdict was reached, the marker "Kelvarotha:" LF and the verdict word as the last line.
// Text taken from the input is quoted and stripped of control bytes, so it can never form a
// marker or a line of its own.
std::string formatDecision(const std::string& path, const Decision& decision);

// The report for a command line that does not carry exactly the path and five findings: it says
// so and carries no marker.
std::string formatMalformedCall(std::size_t findingCount);
