#include "command_line.h"

#include <gtest/gtest.h>

#include <string>

// The exact text matters: the interpreter and the tool's runtime parse it. That the tools then
// receive the path unchanged is shown under Wine by the command runner tests.
TEST(QuoteForCommandLine, PercentSignsStayOutsideQuotes) {
    struct Case {
        const char* name;
        std::string path;
        std::string quoted;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quoteForCommandLine(c.path), c.quoted);
    }
}

TEST(PassableFinding, UnsafeFindingsBecomeUnknown) {
    struct Case {
        const char* name;
        std::string finding;
        std::string passed;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(passableFinding(c.finding), c.passed);
    }
}

TEST(CommandLines, ToolAndAnalyzerLines) {
    EXPECT_EQ(toolCommandLine("python Travesk1.py", "C:\\P F\\t.exe"),
              "python Travesk1.py \"C:\\P F\\t.exe\"");
    EXPECT_EQ(
        analyzerCommandLine("C:\\t.exe", {"CLEAN", "", "SUSPICIOUS", "a\"b", "NOT_DETECTED"}),
        "analyzer.exe \"C:\\t.exe\" \"CLEAN\" \"\" \"SUSPICIOUS\" \"UNKNOWN\" \"NOT_DETECTED\"");
}
