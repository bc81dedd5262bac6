#include <gtest/gtest.h>

#include <string>

#include "wtf8.h"

// The units a console gets for the report text, worked out by hand from the UTF-8 and WTF-8
// encodings: what reaches WriteConsoleW must be the name Windows holds, unit for unit.
TEST(ConsoleUnits, MatchTheHandWorkedUnits) {
    struct Case {
        const char* name;
        std::string text;
        std::u16string units;
    };
    const Case cases[] = {
        {"ASCII line", "Path: C:\\x.exe\n", u"Path: C:\\x.exe\n"},
        {"empty", "", u""},
        {"Turkish dotted capital I and u umlaut", "\xC4\xB0stanbul \xC3\xBC",
         u"\u0130stanbul \u00FC"},
        {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"outside the BMP as a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"lone high surrogate", "a\xED\xA0\x80z", std::u16string{u'a', 0xD800, u'z'}},
        {"lone low surrogate", "\xED\xBF\xBF", std::u16string{0xDFFF}},
        {"U+FFFF", "\xEF\xBF\xBF", std::u16string{0xFFFF}},
        // Bytes that are no WTF-8 (a tool's output may hold any) give U+FFFD each, and the text
        // after them comes through: nothing is dropped or read past the end.
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"sequence cut by the end", "a\xE6\x97", u"a\uFFFD\uFFFD"},
        {"sequence cut by ASCII", "\xE6\x97z", u"\uFFFD\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"byte FF", "\xFF", u"\uFFFD"},
        {"code page 857 byte", "\x98", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(consoleUnits(c.text), c.units);
    }
}
