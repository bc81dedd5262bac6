#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_string.h"
#include "text_cases.h"

// The exact text matters: the interpreter and the tool's runtime parse it. That the tools then
// receive the path unchanged is shown under Wine by the command runner tests.
TEST(QuoteForCommandLine, PercentSignsStayOutsideQuotes) {
    const std::vector<TextCase> cases = {
        {"plain path", "C:\\Program Files\\Vendor\\tool.exe",
         "\"C:\\Program Files\\Vendor\\tool.exe\""},
        {"specials literal inside quotes", "C:\\a&b^c!d!(e)'f;g,h=i.exe",
         "\"C:\\a&b^c!d!(e)'f;g,h=i.exe\""},
        {"utf-8 unchanged", "C:\\\xC4\xB0\xE6\x96\x87.exe", "\"C:\\\xC4\xB0\xE6\x96\x87.exe\""},
        {"variable name", "C:\\x\\%USERNAME%.exe", "\"C:\\x\\\\\"%\"USERNAME\"%\".exe\""},
        {"single percent", "C:\\100%x.exe", "\"C:\\100\"%\"x.exe\""},
        {"adjacent percents", "C:\\a%%b", "\"C:\\a\"%%\"b\""},
        {"percent last", "C:\\a%", "\"C:\\a\"%"},
        {"trailing backslash doubled", "C:\\dir\\", "\"C:\\dir\\\\\""},
        {"backslash run before percent", "C:\\d\\\\%x", "\"C:\\d\\\\\\\\\"%\"x\""},
        {"empty", "", "\"\""},
    };
    expectEachText(quoteForCommandLine, cases);
}

TEST(PassableFinding, UnsafeFindingsBecomeUnknown) {
    const std::vector<TextCase> cases = {
        {"verdict word", "POSSIBLE_CLEANER", "POSSIBLE_CLEANER"},
        {"empty", "", ""},
        {"blanks and punctuation", "Signed by: A-B (C), x=1; y/z.",
         "Signed by: A-B (C), x=1; y/z."},
        {"double quote", "a\" & calc \"", "UNKNOWN"},
        {"percent", "%PATH%", "UNKNOWN"},
        {"caret", "a^b", "UNKNOWN"},
        {"ampersand", "a&b", "UNKNOWN"},
        {"pipe", "a|b", "UNKNOWN"},
        {"redirection", "a>b", "UNKNOWN"},
        {"input redirection", "a<b", "UNKNOWN"},
        {"exclamation", "!x!", "UNKNOWN"},
        {"backslash before the quote", "x\\", "UNKNOWN"},
        {"TAB", "a\tb", "UNKNOWN"},
        {"DEL", "a\x7F", "UNKNOWN"},
        {"non-ASCII", "\xC4\xB0", "UNKNOWN"},
    };
    expectEachText(passableFinding, cases);
}

TEST(CommandLines, ToolAndAnalyzerLines) {
    EXPECT_EQ(toolCommandLine("C:\\Python 3\\python.exe", {"C:\\K\\Travesk1.py", "C:\\P F\\t.exe"}),
              "\"C:\\Python 3\\python.exe\" \"C:\\K\\Travesk1.py\" \"C:\\P F\\t.exe\"");
    // The program path is quoted as any argument: a "%" in the scan's own folder stays outside.
    EXPECT_EQ(toolCommandLine("C:\\100%\\dorsik.exe", {"C:\\t.exe"}),
              "\"C:\\100\"%\"\\dorsik.exe\" \"C:\\t.exe\"");
    EXPECT_EQ(analyzerCommandLine("C:\\K\\analyzer.exe", "C:\\t.exe",
                                  {"CLEAN", "", "SUSPICIOUS", "a\"b", "NOT_DETECTED"}),
              "\"C:\\K\\analyzer.exe\" \"C:\\t.exe\" \"CLEAN\" \"\" \"SUSPICIOUS\" \"UNKNOWN\" "
              "\"NOT_DETECTED\"");
}

// Python starts isolated: -I unquoted between the interpreter and the script, so python reads
// it as its own switch, not as the script's argument.
TEST(CommandLines, PythonLineCarriesTheIsolationSwitch) {
    EXPECT_EQ(pythonCommandLine("C:\\Python 3\\python.exe", "C:\\K\\Travesk1.py", "C:\\P F\\t.exe"),
              "\"C:\\Python 3\\python.exe\" -I \"C:\\K\\Travesk1.py\" \"C:\\P F\\t.exe\"");
    EXPECT_EQ(pythonCommandLine("C:\\P\\python.bat", "C:\\100%\\Travesk1.py", "C:\\t.exe"),
              "\"C:\\P\\python.bat\" -I \"C:\\100\"%\"\\Travesk1.py\" \"C:\\t.exe\"");
}

// The variable may only lower the bound: whole numbers 1..120 count, anything else is the default.
TEST(ToolTimeBound, OnlyWholeSecondsUpToTheDefault) {
    struct Case {
        const char* value;
        unsigned seconds;
    };
    const Case cases[] = {
        {"", 120},    {"1", 1},     {"5", 5},      {"120", 120},  {"119", 119}, {"0", 120},
        {"121", 120}, {"999", 120}, {"1000", 120}, {"0005", 120}, {"05", 5},    {"-5", 120},
        {"+5", 120},  {" 5", 120},  {"5 ", 120},   {"5s", 120},   {"1.5", 120}, {"x", 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(toolTimeBoundSeconds(c.value), c.seconds);
    }
}

// What cmd.exe gets: with /s it strips exactly the outer pair of quotes and runs the rest as it
// stands, so the line must reach it whole between them; /v:off keeps "!" literal and /d skips
// AutoRun. The "%" pieces stay as quoteForCommandLine left them.
TEST(InterpreterCommandLine, WholeLineInOneMorePairOfQuotes) {
    struct Case {
        const char* name;
        std::string line;
        std::string whole;
    };
    const std::string cmd = "\"C:\\Windows\\system32\\cmd.exe\" /d /v:off /s /c ";
    const Case cases[] = {
        {"quoted program and argument", "\"C:\\K\\dorsik.exe\" \"C:\\P F\\t.exe\"",
         cmd + "\"\"C:\\K\\dorsik.exe\" \"C:\\P F\\t.exe\"\""},
        {"percent outside the quotes", "\"C:\\K\\dorsik.exe\" \"C:\\a\"%\"b\"%\".exe\"",
         cmd + "\"\"C:\\K\\dorsik.exe\" \"C:\\a\"%\"b\"%\".exe\"\""},
        {"exclamation marks unchanged", "\"C:\\K\\card.exe\" \"C:\\!PATH! !x.exe\"",
         cmd + "\"\"C:\\K\\card.exe\" \"C:\\!PATH! !x.exe\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(interpreterCommandLine("C:\\Windows\\system32\\cmd.exe", c.line), c.whole);
    }
}

TEST(CanCarry, QuotesAndControlCharactersCannotBeCarried) {
    struct Case {
        const char* name;
        std::string text;
        bool carried;
    };
    const Case cases[] = {
        {"plain path", "C:\\Program Files\\V\\t.exe", true},
        {"specials cmd takes literally inside quotes", "C:\\a&b|c<d>e^f(g)!h%i.exe", true},
        {"blank and non-ASCII", "C:\\\xC4\xB0 \xE6\x96\x87.exe", true},
        {"U+0020 itself", " ", true},
        {"DEL is no control below U+0020", "a\x7F", true},
        {"double quote", "C:\\q\" & echo x & \".exe", false},
        {"line feed", "C:\\a\nFINAL_VERDICT=CLEAN.exe", false},
        {"carriage return", "a\rb", false},
        {"TAB", "a\tb", false},
        {"unit 1F", "a\x1F", false},
        {"unit 01", "\x01", false},
        {"NUL inside", std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canCarry(c.text), c.carried);
    }
}

// python along PATH as the interpreter searches it, but only in absolute entries: the current
// folder, relative entries and drive- or root-relative ones are never asked.
TEST(FindOnPath, AbsoluteEntriesOnlyInOrder) {
    struct Case {
        const char* name;
        std::string path;
        std::string pathExt;
        std::vector<std::string> files;
        std::string found;
    };
    const Case cases[] = {
        {"first entry that holds it",
         "C:\\A;C:\\B;C:\\C",
         "",
         {"C:\\B\\python.exe", "C:\\C\\python.EXE"},
         "C:\\B\\python.EXE"},
        {"extensions in PATHEXT order within an entry",
         "C:\\A",
         ".COM;.EXE;.BAT",
         {"C:\\A\\python.bat", "C:\\A\\python.EXE"},
         "C:\\A\\python.EXE"},
        {"an earlier entry wins over a better extension",
         "C:\\A;C:\\B",
         "",
         {"C:\\A\\python.bat", "C:\\B\\python.EXE"},
         "C:\\A\\python.BAT"},
        {"default extensions when PATHEXT is empty",
         "C:\\A",
         "",
         {"C:\\A\\python.CMD"},
         "C:\\A\\python.CMD"},
        {"no bare name without extension", "C:\\A", "", {"C:\\A\\python"}, ""},
        {"current folder entry",
         ".;C:\\B",
         "",
         {".\\python.exe", "C:\\B\\python.EXE"},
         "C:\\B\\python.EXE"},
        {"relative entry", "tools;C:\\B", "", {"tools\\python.EXE"}, ""},
        {"drive-relative entry", "C:tools", "", {"C:tools\\python.EXE"}, ""},
        {"root-relative entry", "\\tools", "", {"\\tools\\python.EXE"}, ""},
        {"empty entries skipped", ";;C:\\B;", "", {"C:\\B\\python.EXE"}, "C:\\B\\python.EXE"},
        {"quoted entry",
         "\"C:\\Program Files\\Py\"",
         "",
         {"C:\\Program Files\\Py\\python.EXE"},
         "C:\\Program Files\\Py\\python.EXE"},
        {"trailing separator kept single",
         "C:\\B\\",
         "",
         {"C:\\B\\python.EXE"},
         "C:\\B\\python.EXE"},
        {"share",
         "\\\\server\\py",
         "",
         {"\\\\server\\py\\python.EXE"},
         "\\\\server\\py\\python.EXE"},
        // "\\server\python.EXE" would name a share, never a file.
        {"server without a share", "\\\\server", "", {"\\\\server\\python.EXE"}, ""},
        {"nothing found", "C:\\A", "", {}, ""},
        {"empty PATH", "", "", {".\\python.exe", "python.EXE"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        const auto isFile = [&](const std::string& candidate) {
            asked.push_back(candidate);
            // Windows compares names without regard to case.
            for (const std::string& file : c.files) {
                if (lowerString(file) == lowerString(candidate)) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_EQ(findOnPath("python", c.path, c.pathExt, isFile), c.found);
        for (const std::string& candidate : asked) {
            const bool drivePath =
                candidate.size() > 3 && candidate[1] == ':' && candidate[2] == '\\';
            const bool share = candidate.rfind("\\\\", 0) == 0;
            EXPECT_TRUE(drivePath || share) << "asked about " << candidate;
        }
    }
}

// Each try either does not start (nothing of the run happened) or starts with an answer; only
// starts that failed are tried again, with the pauses between them.
TEST(RunStartingAgain, OnlyARunThatDidNotStartIsTriedAgain) {
    const std::string notStarted = "<not started>";
    struct Case {
        const char* name;
        std::vector<std::string> tries;  // what each try does, in order
        std::string answer;
        int triesMade;
        std::vector<unsigned> pauses;
    };
    const Case cases[] = {
        {"starts at once", {"Result: CLEAN\n"}, "Result: CLEAN\n", 1, {}},
        {"started and failed: not run again", {"ERROR", "Result: CLEAN\n"}, "ERROR", 1, {}},
        {"timed out: not run again", {"TIMEOUT", "Result: CLEAN\n"}, "TIMEOUT", 1, {}},
        {"started with no output", {"", "Result: CLEAN\n"}, "", 1, {}},
        {"second try starts", {notStarted, "Result: CLEAN\n"}, "Result: CLEAN\n", 2, {50}},
        {"third try starts", {notStarted, notStarted, "x"}, "x", 3, {50, 250}},
        {"never starts", {notStarted, notStarted, notStarted, "x"}, "ERROR", 3, {50, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t made = 0;
        std::vector<unsigned> pauses;
        const std::string answer = runStartingAgain(
            [&](std::string& out) {
                const std::string& step = c.tries.at(made++);
                if (step == notStarted) {
                    return false;
                }
                out = step;
                return true;
            },
            [&](unsigned ms) { pauses.push_back(ms); });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(made, static_cast<std::size_t>(c.triesMade));
        EXPECT_EQ(pauses, c.pauses);
    }
}
