/*
 * Checks how five text findings and the analyzer's own evidence about a file become a score, a
 * verdict and a printed report. Small helpers build the two inputs, decideVerdict turns them into
 * a Decision with one row per finding, and formatDecision renders that as text. The report ends in
 * a two-line marker only when there is a verdict, so several tests feed it text with line breaks
 * and check that no extra marker appears. A last test holds the README's points table against
 * scoringTable(). The tests share no state and can run in any order.
 */
#include "verdict_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Findings in command-line order: Travesk1, Travesk2, Travesk3, signature, dorsik.
Findings f(const char* t1, const char* t2, const char* t3, const char* sig, const char* dorsik) {
    // The five strings are matched by position alone, so two swapped arguments still compile and
    // merely test another case. The same order numbers the rows of a Decision: rows[0] is
    // Travesk1, rows[3] the signature and rows[4] dorsik.
    return Findings{t1, t2, t3, sig, dorsik};
}

// What the analyzer's own look at the file found: the packer check's verdict and how many of
// the seven names the file holds (each empty: not read or not counted).
FileEvidence look(std::optional<std::string> packer, std::optional<int> names) {
    FileEvidence own;
    // A reason is filled in only together with a packer verdict. Tests that check the wording
    // overwrite this placeholder afterwards.
    own.packerReason = packer ? "a reason" : "";
    own.packer = std::move(packer);
    own.indicatorNames = names;
    return own;
}

// What the analyzer's own walk of the import tables found.
FileEvidence imports(const char* result, ImportSight walk = ImportSight::Walked) {
    FileEvidence own;
    // The result word and the state of the walk are set separately because they weigh separately:
    // NOT_DETECTED with TooLarge still scores 3 for an unsigned file, while NOT_DETECTED with
    // Walked scores 0.
    own.cleaner = result;
    own.importWalk = walk;
    return own;
}

// How many of the seven names the analyzer found the program can use, and whether
// RegSetValueEx is one of them.
FileEvidence usable(int count, bool settings = false) {
    FileEvidence own;
    // The count includes RegSetValueEx when the flag is set, and that name does not help to make a
    // pair. So usable(2, true) leaves one other name and scores 0, while usable(3, true) leaves
    // two and scores 3.
    own.usableIndicatorNames = count;
    own.usableSettingsName = settings;
    return own;
}

}  // namespace

TEST(DecideVerdict, ScoringTable) {
    // One row of the table: the inputs to decideVerdict and the two results checked for them. The
    // members are filled by position, so their order must match the initializers below.
    struct Case {
        const char* name;
        Findings findings;
        FileEvidence own;
        // The sum of the points, which may be negative: a valid signature with nothing against the
        // file gives -1.
        int score;
        // In these cases a score of 3 or more gives SUSPICIOUS and a score of 2 stays undecided. A
        // score of 1 or less gives CLEAN only if enough checks answered: one lost Travesk answer
        // is tolerated, two are not, and neither is a lost import check or a tool that ended in
        // TIMEOUT.
        const char* verdict;  // "" when the tool cannot decide
    };
    // Default evidence stands for a file the analyzer did not read, so the findings have to carry
    // the result alone.
    const FileEvidence none;
    // Points add up across findings. With every sign at once, packed gives 3, injection names 3,
    // writable code 2, a broken signature 2 and the cleaner pattern 3, together 13. Where a tool
    // and the analyzer's own check differ on packing or on the cleaner pattern, the more
    // suspicious one counts. A valid signature takes off 1 and also cancels the cleaner points, so
    // a signed cleaner ends at -1 and not at 2, but it leaves the points for packing, injection
    // names, writable code and an oversized import table in place.
    const Case cases[] = {
        {"all clean, unsigned", f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), none, 0,
         "CLEAN"},
        {"cleaner pattern, unsigned", f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "POSSIBLE_CLEANER"),
         none, 3, "SUSPICIOUS"},
        {"cleaner pattern with an untrusted signature",
         f("CLEAN", "CLEAN", "CLEAN", "UNTRUSTED", "POSSIBLE_CLEANER"), none, 3, "SUSPICIOUS"},
        {"cleaner pattern with a broken signature",
         f("CLEAN", "CLEAN", "CLEAN", "INVALID", "POSSIBLE_CLEANER"), none, 5, "SUSPICIOUS"},
        {"cleaner pattern, validly signed: a system or security tool",
         f("CLEAN", "CLEAN", "CLEAN", "VALID", "POSSIBLE_CLEANER"), none, -1, "CLEAN"},
        {"cleaner pattern, Python missing",
         f("UNKNOWN", "CLEAN", "CLEAN", "UNKNOWN", "POSSIBLE_CLEANER"), none, 3, "SUSPICIOUS"},
        {"a cleaner's core without the service API, unsigned: not clean",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "POSSIBLE_CLEANUP_CAPABILITY"), none, 2, ""},
        {"a cleaner's core among hundreds of imports, as runtimes import it",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "POSSIBLE_CLEANUP_CAPABILITY"),
         [] {
             // The import count has no helper parameter, so a lambda run on the spot adds it to
             // otherwise ordinary evidence.
             FileEvidence own = imports("POSSIBLE_CLEANUP_CAPABILITY");
             // Among this many imports the core weighs 1 point, which still allows CLEAN. Without
             // a count it weighs 2, as the case before shows.
             own.importCount = 356;
             return own;
         }(),
         1, "CLEAN"},
        {"a cleaner's core in a program of 99 imports",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "POSSIBLE_CLEANUP_CAPABILITY"),
         [] {
             FileEvidence own = imports("POSSIBLE_CLEANUP_CAPABILITY");
             // Still a small program: the core keeps its full 2 points and the verdict stays open.
             // Together with the 356 case this places the limit above 99 and no higher than 356,
             // so moving it within that range fails neither case.
             own.importCount = 99;
             return own;
         }(),
         2, ""},
        {"a cleaner's core, validly signed",
         f("CLEAN", "CLEAN", "CLEAN", "VALID", "POSSIBLE_CLEANUP_CAPABILITY"), none, -1, "CLEAN"},
        {"a cleaner's core beside writable code",
         f("CLEAN", "CLEAN", "SUSPICIOUS", "UNSIGNED", "POSSIBLE_CLEANUP_CAPABILITY"), none, 4,
         "SUSPICIOUS"},
        {"unsigned injector: two of the seven names are enough",
         f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"), none, 3, "SUSPICIOUS"},
        {"unsigned injector, Python missing",
         f("UNKNOWN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("CLEAN", std::nullopt), 3,
         "SUSPICIOUS"},
        {"injection names, validly signed: undecided",
         f("CLEAN", "SUSPICIOUS", "CLEAN", "VALID", "NOT_DETECTED"), none, 2, ""},
        {"packed alone", f("SUSPICIOUS", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), none, 3,
         "SUSPICIOUS"},
        {"packed, Python missing: the analyzer's own check",
         f("UNKNOWN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("SUSPICIOUS", std::nullopt), 3,
         "SUSPICIOUS"},
        {"packed in a UPX-like layout, Python missing",
         f("UNKNOWN", "CLEAN", "SUSPICIOUS", "UNSIGNED", "NOT_DETECTED"), look("SUSPICIOUS", std::nullopt), 5,
         "SUSPICIOUS"},
        {"the script failed with odd text: the analyzer's own check",
         f("Traceback", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("SUSPICIOUS", std::nullopt), 3,
         "SUSPICIOUS"},
        {"packed, validly signed", f("SUSPICIOUS", "CLEAN", "CLEAN", "VALID", "NOT_DETECTED"), none,
         2, ""},
        {"Travesk1 said CLEAN, the analyzer's own packer check disagrees: the more suspicious",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("SUSPICIOUS", 3), 3,
         "SUSPICIOUS"},
        {"Travesk1 said SUSPICIOUS, the analyzer's own check CLEAN: the more suspicious",
         f("SUSPICIOUS", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("CLEAN", std::nullopt), 3,
         "SUSPICIOUS"},
        {"Python not run (a non-administrator can change it): the analyzer's own check",
         f("PYTHON_NOT_RUN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("SUSPICIOUS", std::nullopt),
         3, "SUSPICIOUS"},
        {"Python not run, the file clean",
         f("PYTHON_NOT_RUN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("CLEAN", std::nullopt), 0,
         "CLEAN"},
        {"a tool stopped after the time bound: no CLEAN",
         f("CLEAN", "CLEAN", "TIMEOUT", "UNSIGNED", "NOT_DETECTED"), look("CLEAN", std::nullopt), 0, ""},
        {"dorsik stopped, the analyzer's own import check answers: still no CLEAN",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "TIMEOUT"), imports("NOT_DETECTED"), 0, ""},
        {"a stopped tool does not hide what the others found",
         f("SUSPICIOUS", "CLEAN", "CLEAN", "UNSIGNED", "TIMEOUT"), none, 3, "SUSPICIOUS"},
        {"writable code alone: undecided",
         f("CLEAN", "CLEAN", "SUSPICIOUS", "UNSIGNED", "NOT_DETECTED"), none, 2, ""},
        {"injection names and writable code, validly signed: a signature does not hide code",
         f("CLEAN", "SUSPICIOUS", "SUSPICIOUS", "VALID", "NOT_DETECTED"), none, 4, "SUSPICIOUS"},
        {"broken signature alone: undecided",
         f("CLEAN", "CLEAN", "CLEAN", "INVALID", "NOT_DETECTED"), none, 2, ""},
        {"Python missing, the rest clean, the file not read",
         f("UNKNOWN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), none, 0, "CLEAN"},
        {"Python missing and one name: both read from the file",
         f("UNKNOWN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("CLEAN", 1), 0,
         "CLEAN"},
        {"one name, the file not readable: too few answers",
         f("UNKNOWN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), none, 0, ""},
        {"travesk2 failed on a file with two names",
         f("CLEAN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look(std::nullopt, 2), 3, "SUSPICIOUS"},
        {"travesk2 failed on a file with none: its answer is CLEAN after all",
         f("UNKNOWN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look(std::nullopt, 0), 0, "CLEAN"},
        {"a name count is only used for UNKNOWN",
         f("CLEAN", "", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look(std::nullopt, 5), 0, "CLEAN"},
        {"everything unknown", f("UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"), none, 0,
         ""},
        {"empty findings", f("", "", "", "", ""), none, 0, ""},
        {"odd text counts as no answer, whatever it says",
         f("clean", "Result: CLEAN", "CLEAN ", "VALID", "NOT_DETECTED"), none, -1, ""},
        {"an odd signature word does not weigh against",
         f("CLEAN", "CLEAN", "CLEAN", "valid", "POSSIBLE_CLEANER"), none, 3, "SUSPICIOUS"},
        {"dorsik lost and the file not read: no CLEAN without an import answer",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "UNKNOWN"), none, 0, ""},
        {"dorsik lost: the analyzer's own import check finds a cleaner",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", ""), imports("POSSIBLE_CLEANER"), 3,
         "SUSPICIOUS"},
        {"dorsik lost: the analyzer's own import check finds nothing",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "UNKNOWN"), imports("NOT_DETECTED"), 0, "CLEAN"},
        {"dorsik lost, the cleaner validly signed",
         f("CLEAN", "CLEAN", "CLEAN", "VALID", "UNKNOWN"), imports("POSSIBLE_CLEANER"), -1,
         "CLEAN"},
        {"dorsik said NOT_DETECTED, the analyzer's own check (looked-up names) a cleaner",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), imports("POSSIBLE_CLEANER"), 3,
         "SUSPICIOUS"},
        {"dorsik's cleaner stands when the analyzer's own check sees less",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "POSSIBLE_CLEANER"), imports("NOT_DETECTED"), 3,
         "SUSPICIOUS"},
        {"an import table no linker makes, whichever tool saw it",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "UNKNOWN"),
         imports("NOT_DETECTED", ImportSight::TooLarge), 3, "SUSPICIOUS"},
        {"an import table no linker makes, validly signed: not clean",
         f("CLEAN", "CLEAN", "CLEAN", "VALID", "UNKNOWN"),
         imports("NOT_DETECTED", ImportSight::TooLarge), 2, ""},
        {"two names, but none stands as a name",
         f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"), usable(0), 0, "CLEAN"},
        {"two names, one standing", f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"),
         usable(1), 0, "CLEAN"},
        {"two names standing", f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"),
         usable(2), 3, "SUSPICIOUS"},
        {"a debugger: WriteProcessMemory beside RegSetValueEx, as programs keep settings",
         f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"), usable(2, true), 0,
         "CLEAN"},
        {"two names beside RegSetValueEx still pair",
         f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"), usable(3, true), 3,
         "SUSPICIOUS"},
        {"travesk2 failed, the analyzer counts three names, none standing",
         f("CLEAN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"),
         [] {
             // Three counted names would be enough to score 3 in place of Travesk2's missing
             // answer, as two already do in an earlier case.
             FileEvidence own = look(std::nullopt, 3);
             // An explicit zero differs from leaving the field empty: it says that the names were
             // examined and none is usable, which overrides the count of three and brings the
             // score to 0.
             own.usableIndicatorNames = 0;
             return own;
         }(),
         0, "CLEAN"},
        {"every sign at once",
         f("SUSPICIOUS", "SUSPICIOUS", "SUSPICIOUS", "INVALID", "POSSIBLE_CLEANER"), none, 13,
         "SUSPICIOUS"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure message below, since the line number is the same for
        // every case.
        SCOPED_TRACE(c.name);
        const Decision d = decideVerdict(c.findings, c.own);
        // EXPECT lets the loop go on, so one run shows all cases whose score or verdict is off
        // after a rule changes.
        EXPECT_EQ(d.score, c.score);
        EXPECT_EQ(d.verdict, c.verdict);
        // Each finding keeps its row even when it is empty or odd text; other tests index rows
        // directly and rely on this. Being an ASSERT, a failure here ends the test and the
        // remaining cases do not run.
        ASSERT_EQ(d.rows.size(), 5u);
    }
}

// When a tool gives no answer and the analyzer's own look fills in, the row has to say where the
// result came from.
TEST(DecideVerdict, FileEvidenceAreNamedInTheRow) {
    FileEvidence own = look("SUSPICIOUS", 1);
    // The reason contains quotes of its own, and the expected meaning below carries them
    // unchanged.
    own.packerReason = "packer section names: \"UPX0\"";
    const Decision d =
        decideVerdict(f("UNKNOWN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), own);
    EXPECT_EQ(d.rows[0].meaning,
              "no answer; the analyzer's own packer check: the file looks packed or obfuscated "
              "(packer section names: \"UPX0\")");
    // The value column keeps the tool's own word; the substitute result shows only in the meaning
    // and the points.
    EXPECT_EQ(d.rows[0].value, "UNKNOWN");
    EXPECT_EQ(d.rows[1].meaning,
              "counted by the analyzer: one of the seven names: ordinary programs hold one");
    // All five findings have a usable result here, yet the count is 4, so answers is not simply
    // the number of filled rows.
    EXPECT_EQ(d.answers, 4);
}

TEST(DecideVerdict, OwnImportCheckIsNamedInTheRow) {
    const Decision d = decideVerdict(f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "UNKNOWN"),
                                     imports("POSSIBLE_CLEANER"));
    EXPECT_EQ(d.rows[4].meaning,
              "no answer; the analyzer's own import check: imports process, cleanup and service "
              "control");
    EXPECT_EQ(d.rows[4].value, "UNKNOWN");
    // A cleaner found by the analyzer's own check weighs as much as one reported by dorsik.
    EXPECT_EQ(d.rows[4].points, 3);
    // Called without evidence, so neither dorsik nor the analyzer has looked at the imports. The
    // score would allow CLEAN, and the reason must name what prevents it.
    const Decision lost = decideVerdict(f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "UNKNOWN"));
    EXPECT_NE(lost.reason.find("no import check answered"), std::string::npos) << lost.reason;
}

// Works through the rows for a packed, validly signed file with the cleaner pattern: 3 for
// packing, -1 for the signature and 0 for the imports.
TEST(DecideVerdict, ValidSignatureCancelsOnlyTheImportFinding) {
    const Decision d =
        decideVerdict(f("SUSPICIOUS", "CLEAN", "CLEAN", "VALID", "POSSIBLE_CLEANER"));
    EXPECT_EQ(d.rows[0].points, 3);
    EXPECT_EQ(d.rows[3].points, -1);
    EXPECT_EQ(d.rows[4].points, 0);
    // The import finding stays visible in its row with a note, so a reader sees that it was set
    // aside and not overlooked.
    EXPECT_NE(d.rows[4].meaning.find("not counted"), std::string::npos);
    EXPECT_EQ(d.answers, 4);
}

TEST(FormatDecision, MarkerIsTheLastLineAndOnlyThere) {
    const std::string out =
        formatDecision("C:\\Program Files\\Tool\\tool.exe",
                       decideVerdict(f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "POSSIBLE_CLEANER")));
    const std::string marker = "Kelvarotha:\nSUSPICIOUS\n";
    // Must come before the substr below: for a shorter output the unsigned subtraction would wrap
    // around and substr would throw instead of reporting a plain failure.
    ASSERT_GE(out.size(), marker.size());
    EXPECT_EQ(out.substr(out.size() - marker.size()), marker);
    // find returns the first occurrence, so finding it at the very start of the closing marker
    // proves there is none earlier.
    EXPECT_EQ(out.find("Kelvarotha:"), out.size() - marker.size());
    // The path is printed in quotes with its backslashes single, not doubled; the doubling here is
    // only C++ source escaping.
    EXPECT_NE(out.find("File: \"C:\\Program Files\\Tool\\tool.exe\"\n"), std::string::npos);
    EXPECT_NE(out.find("Dorsik = \"POSSIBLE_CLEANER\""), std::string::npos);
}

TEST(FormatDecision, NoMarkerWithoutVerdict) {
    const std::string out =
        formatDecision("x.exe", decideVerdict(f("UNKNOWN", "UNKNOWN", "UNKNOWN", "", "")));
    // Searches for the first half alone, so even an incomplete marker fails the test.
    EXPECT_EQ(out.find("Kelvarotha:"), std::string::npos);
    EXPECT_NE(out.find("No verdict."), std::string::npos);
}

TEST(FormatDecision, EchoedTextCannotForgeAMarker) {
    // A finding or path that tries to end a line with the marker's first half and start the
    // next with a verdict word stays inside its quotes on one line.
    const Decision d = decideVerdict(
        f("Kelvarotha:\nSUSPICIOUS", "x\rKelvarotha:", "CLEAN", "UNSIGNED", "NOT_DETECTED\nCLEAN"));
    const std::string out = formatDecision("C:\\a\nKelvarotha:\nCLEAN", d);
    EXPECT_EQ(out.find("Kelvarotha:\nSUSPICIOUS"), std::string::npos);
    EXPECT_EQ(out.find("Kelvarotha:\nCLEAN"), std::string::npos);
    // Only Travesk3 and the signature hold known words, so there is no verdict and the report has
    // no marker of its own. Any marker found above could only come from the echoed text.
    EXPECT_EQ(d.verdict, "");
    // Takes the text after each newline up to the next one and compares it as a whole line. After
    // the last newline the inner find gives npos, the length becomes huge and substr cuts it to
    // what is left, possibly an empty string.
    for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1)) {
        const std::string next = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        EXPECT_NE(next, "SUSPICIOUS");
        EXPECT_NE(next, "CLEAN");
    }
}

TEST(FormatDecision, ReasonFromTheFileCannotForgeAMarker) {
    FileEvidence own = look("CLEAN", std::nullopt);
    own.packerReason = "x\nKelvarotha:\nSUSPICIOUS";
    Decision d = decideVerdict(f("UNKNOWN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), own);
    // Appends the reason to the row by hand, so the line breaks reach formatDecision whether or
    // not decideVerdict quotes the reason for a CLEAN packer check.
    d.rows[0].meaning += " (" + own.packerReason + ")";
    const std::string out = formatDecision("x.exe", d);
    // Only the SUSPICIOUS form is searched for, because the verdict here is CLEAN and the report
    // rightly ends with that marker.
    EXPECT_EQ(out.find("Kelvarotha:\nSUSPICIOUS"), std::string::npos) << out;
    EXPECT_EQ(d.verdict, "CLEAN");
}

// A call with the wrong number of findings gets a message that repeats the number received, and no
// marker, so it cannot be read as a verdict.
TEST(FormatMalformedCall, SaysSoWithoutMarker) {
    const std::string out = formatMalformedCall(6);
    EXPECT_EQ(out.find("Kelvarotha:"), std::string::npos);
    EXPECT_NE(out.find("got 6 findings"), std::string::npos);
}

// The README's scoring table lists the rules the analyzer weighs with, line for line.
TEST(ScoringTable, IsTheReadmesTable) {
#ifdef KELV_README
    // KELV_README is the path of the README, supplied by the build.
    std::ifstream readme(KELV_README);
    ASSERT_TRUE(readme.good());
    std::string line;
    // Skips to the table's header, which must match to the character. If it is missing, the loop
    // runs to the end of the file, documented stays empty and the final comparison fails.
    while (std::getline(readme, line) && line != "| finding | answer | points |") {
    }
    // This line starts with a bar but no space, so left in place it would end the loop below
    // before the first row.
    std::getline(readme, line);  // the |---| line
    std::vector<std::string> documented;
    // rfind with position 0 tests only the start of the line. The first line that does not begin
    // with a bar and a space ends the table, so later tables are not read.
    while (std::getline(readme, line) && line.rfind("| ", 0) == 0) {
        // | Finding | `ANSWER` (why) | +N |
        const std::size_t bar = line.find(" | ", 2);
        // Starting the search at the column border skips any backtick in the finding's own column.
        const std::size_t open = line.find('`', bar);
        const std::size_t close = line.find('`', open + 1);
        // The last bar of the row has no space after it, so this finds the border in front of the
        // points column, even if the explanation contains a bar.
        const std::size_t points = line.rfind(" | ");
        ASSERT_TRUE(bar != std::string::npos && close != std::string::npos) << line;
        // Drops the explanation and keeps finding, answer and points. For "| A | `B` | +3 |", 16
        // characters long, bar is 3, open 6, close 8 and points 9; the pieces are "A", "B" and the
        // 16 - 9 - 5 = 2 characters from position 12, "+3", giving "A B +3".
        documented.push_back(line.substr(2, bar - 2) + " " +
                             line.substr(open + 1, close - open - 1) + " " +
                             line.substr(points + 3, line.size() - points - 5));
    }
    std::vector<std::string> rules;
    for (const ScoreRule& rule : scoringTable()) {
        // to_string writes a minus sign but no plus, so the plus is added for positive points. The
        // README therefore has to write +3, -1 and a bare 0.
        rules.push_back(std::string(rule.finding) + " " + rule.answer + " " +
                        (rule.points > 0 ? "+" : "") + std::to_string(rule.points));
    }
    // Compares order and number as well as content, so adding, removing or moving a rule needs the
    // same change in the README.
    EXPECT_EQ(documented, rules);
#else
    // Without the path the test reports itself as skipped, which keeps it from looking like a
    // passed comparison.
    GTEST_SKIP() << "the source tree is read by the native build";
#endif
}
