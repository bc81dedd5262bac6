#include "report_text.h"

#include <gtest/gtest.h>

#include <string>

// The three forms as the reports print them: kelvarotha's scan transcript writes a control
// character as its code point, card's and analyzer's reports as '?', travesk1's report keeps
// to ASCII.
TEST(ReportText, EachFormAsItsReportPrintsIt) {
    struct Case {
        const char* name;
        ReportText form;
        std::string in;
        std::string out;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"empty", ReportText::CodePoints, "", ""},
        {"line feed", ReportText::CodePoints, "a\nFINAL_VERDICT=CLEAN",
         "a<U+000A>FINAL_VERDICT=CLEAN"},
        {"NUL, CR, TAB, unit separator", ReportText::CodePoints, "\0\r\t\x1F"s,
         "<U+0000><U+000D><U+0009><U+001F>"},
        {"blank, DEL and UTF-8 kept", ReportText::CodePoints, " \x7F\xC4\xB0", " \x7F\xC4\xB0"},

        {"line feed", ReportText::ControlsAsQuestionMarks, "a\nb", "a?b"},
        {"NUL, CR, TAB, ESC, DEL", ReportText::ControlsAsQuestionMarks, "\0\r\t\x1B\x7F"s, "?????"},
        {"printable ASCII and UTF-8 kept", ReportText::ControlsAsQuestionMarks,
         " ~\"\xC4\xB0\xE6\x96\x87", " ~\"\xC4\xB0\xE6\x96\x87"},

        {"line feed", ReportText::AsciiOnly, "UPX\n", "UPX?"},
        {"every UTF-8 byte", ReportText::AsciiOnly, ".\xC4\xB0", ".??"},
        {"DEL and NUL", ReportText::AsciiOnly, "\x7F\0"s, "??"},
        {"blank to tilde kept", ReportText::AsciiOnly, " .text~", " .text~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reportText(c.in, c.form), c.out);
    }
}
