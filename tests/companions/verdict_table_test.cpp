#include "verdict_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Findings in command-line order: Travesk1, Travesk2, Travesk3, signature, dorsik.
Findings f(const char* t1, const char* t2, const char* t3, const char* sig, const char* dorsik) {
    return Findings{t1, t2, t3, sig, dorsik};
}

// What the analyzer's own look at the file found: the packer check's verdict and how many of
// the seven names the file holds (-1: not counted).
OwnChecks look(const char* packer, int names) {
    OwnChecks own;
    own.packer = packer;
    own.packerReason = *packer != 0 ? "a reason" : "";
    own.indicatorNames = names;
    return own;
}

// What dorsik's import check found when the analyzer ran it on the file itself.
OwnChecks imports(const char* result) {
    OwnChecks own;
    own.imports = result;
    return own;
}

// How many of the names the analyzer found standing as names.
OwnChecks standing(int count) {
    OwnChecks own;
    own.standingNames = count;
    return own;
}

}  // namespace

TEST(DecideVerdict, ScoringTable) {
    struct Case {
        const char* name;
        Findings findings;
        OwnChecks own;
        int score;
        const char* verdict;  // "" when the tool cannot decide
    };
    const OwnChecks none;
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
        {"cleanup capability alone is weak",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "POSSIBLE_CLEANUP_CAPABILITY"), none, 1, "CLEAN"},
        {"unsigned injector: two of the seven names are enough",
         f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"), none, 3, "SUSPICIOUS"},
        {"unsigned injector, Python missing",
         f("UNKNOWN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("CLEAN", -1), 3,
         "SUSPICIOUS"},
        {"injection names, validly signed: undecided",
         f("CLEAN", "SUSPICIOUS", "CLEAN", "VALID", "NOT_DETECTED"), none, 2, ""},
        {"packed alone", f("SUSPICIOUS", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), none, 3,
         "SUSPICIOUS"},
        {"packed, Python missing: the analyzer's own check",
         f("UNKNOWN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("SUSPICIOUS", -1), 3,
         "SUSPICIOUS"},
        {"packed in a UPX-like layout, Python missing",
         f("UNKNOWN", "CLEAN", "SUSPICIOUS", "UNSIGNED", "NOT_DETECTED"), look("SUSPICIOUS", -1), 5,
         "SUSPICIOUS"},
        {"the script failed with odd text: the analyzer's own check",
         f("Traceback", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("SUSPICIOUS", -1), 3,
         "SUSPICIOUS"},
        {"packed, validly signed", f("SUSPICIOUS", "CLEAN", "CLEAN", "VALID", "NOT_DETECTED"), none,
         2, ""},
        {"a Travesk1 answer is not second-guessed",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("SUSPICIOUS", 3), 0,
         "CLEAN"},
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
         f("CLEAN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("", 2), 3, "SUSPICIOUS"},
        {"travesk2 failed on a file with none: its answer is CLEAN after all",
         f("UNKNOWN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("", 0), 0, "CLEAN"},
        {"a name count is only used for UNKNOWN",
         f("CLEAN", "", "CLEAN", "UNSIGNED", "NOT_DETECTED"), look("", 5), 0, "CLEAN"},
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
        {"a dorsik answer is not second-guessed",
         f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), imports("POSSIBLE_CLEANER"), 0,
         "CLEAN"},
        {"two names, but none stands as a name",
         f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"), standing(0), 0, "CLEAN"},
        {"two names, one standing", f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"),
         standing(1), 0, "CLEAN"},
        {"two names standing", f("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"),
         standing(2), 3, "SUSPICIOUS"},
        {"travesk2 failed, the analyzer counts three names, none standing",
         f("CLEAN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"),
         [] {
             OwnChecks own = look("", 3);
             own.standingNames = 0;
             return own;
         }(),
         0, "CLEAN"},
        {"every sign at once",
         f("SUSPICIOUS", "SUSPICIOUS", "SUSPICIOUS", "INVALID", "POSSIBLE_CLEANER"), none, 13,
         "SUSPICIOUS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decision d = decideVerdict(c.findings, c.own);
        EXPECT_EQ(d.score, c.score);
        EXPECT_EQ(d.verdict, c.verdict);
        ASSERT_EQ(d.rows.size(), 5u);
    }
}

TEST(DecideVerdict, OwnChecksAreNamedInTheRow) {
    OwnChecks own = look("SUSPICIOUS", 1);
    own.packerReason = "packer section names: \"UPX0\"";
    const Decision d =
        decideVerdict(f("UNKNOWN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), own);
    EXPECT_EQ(d.rows[0].meaning,
              "no answer; the analyzer's own packer check: the file looks packed or obfuscated "
              "(packer section names: \"UPX0\")");
    EXPECT_EQ(d.rows[0].value, "UNKNOWN");
    EXPECT_NE(d.rows[1].meaning.find("one of the seven names (counted by the analyzer)"),
              std::string::npos);
    EXPECT_EQ(d.answers, 4);
}

TEST(DecideVerdict, OwnImportCheckIsNamedInTheRow) {
    const Decision d = decideVerdict(f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "UNKNOWN"),
                                     imports("POSSIBLE_CLEANER"));
    EXPECT_EQ(d.rows[4].meaning,
              "no answer; the analyzer's own import check (POSSIBLE_CLEANER): imports process, "
              "cleanup and service control");
    EXPECT_EQ(d.rows[4].value, "UNKNOWN");
    EXPECT_EQ(d.rows[4].points, 3);
    const Decision lost = decideVerdict(f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "UNKNOWN"));
    EXPECT_NE(lost.reason.find("no import check answered"), std::string::npos) << lost.reason;
}

TEST(DecideVerdict, ValidSignatureCancelsOnlyTheImportFinding) {
    const Decision d =
        decideVerdict(f("SUSPICIOUS", "CLEAN", "CLEAN", "VALID", "POSSIBLE_CLEANER"));
    EXPECT_EQ(d.rows[0].points, 3);
    EXPECT_EQ(d.rows[3].points, -1);
    EXPECT_EQ(d.rows[4].points, 0);
    EXPECT_NE(d.rows[4].meaning.find("not counted"), std::string::npos);
    EXPECT_EQ(d.answers, 4);
}

TEST(FormatDecision, MarkerIsTheLastLineAndOnlyThere) {
    const std::string out =
        formatDecision("C:\\Program Files\\Tool\\tool.exe",
                       decideVerdict(f("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "POSSIBLE_CLEANER")));
    const std::string marker = "Kelvarotha:\nSUSPICIOUS\n";
    ASSERT_GE(out.size(), marker.size());
    EXPECT_EQ(out.substr(out.size() - marker.size()), marker);
    EXPECT_EQ(out.find("Kelvarotha:"), out.size() - marker.size());
    EXPECT_NE(out.find("File: \"C:\\Program Files\\Tool\\tool.exe\"\n"), std::string::npos);
    EXPECT_NE(out.find("Dorsik = \"POSSIBLE_CLEANER\""), std::string::npos);
}

TEST(FormatDecision, NoMarkerWithoutVerdict) {
    const std::string out =
        formatDecision("x.exe", decideVerdict(f("UNKNOWN", "UNKNOWN", "UNKNOWN", "", "")));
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
    EXPECT_EQ(d.verdict, "");
    for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1)) {
        const std::string next = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        EXPECT_NE(next, "SUSPICIOUS");
        EXPECT_NE(next, "CLEAN");
    }
}

TEST(FormatDecision, ReasonFromTheFileCannotForgeAMarker) {
    OwnChecks own = look("CLEAN", -1);
    own.packerReason = "x\nKelvarotha:\nSUSPICIOUS";
    Decision d = decideVerdict(f("UNKNOWN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), own);
    d.rows[0].meaning += " (" + own.packerReason + ")";
    const std::string out = formatDecision("x.exe", d);
    EXPECT_EQ(out.find("Kelvarotha:\nSUSPICIOUS"), std::string::npos) << out;
    EXPECT_EQ(d.verdict, "CLEAN");
}

TEST(FormatMalformedCall, SaysSoWithoutMarker) {
    const std::string out = formatMalformedCall(6);
    EXPECT_EQ(out.find("Kelvarotha:"), std::string::npos);
    EXPECT_NE(out.find("got 6 findings"), std::string::npos);
}
