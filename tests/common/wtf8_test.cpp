#include "wtf8.h"

#include <gtest/gtest.h>

#include <string>

// Byte forms worked out by hand from the UTF-8 rules, with WTF-8's one addition: a surrogate
// without its partner takes the three-byte form (ED A0 80 for D800, ED BF BF for DFFF).
TEST(Wtf8, BothDirections) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"C:\\x.exe", "C:\\x.exe"},
        {"two-byte letter", u"\u0130", "\xC4\xB0"},
        {"three-byte letter", u"\u65E5", "\xE6\x97\xA5"},
        {"last three-byte unit", u"\uFFFF", "\xEF\xBF\xBF"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"highest code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"lone lead", std::u16string{u'a', char16_t{0xD800}, u'b'},
         "a\xED\xA0\x80"
         "b"},
        {"lone trail", std::u16string{char16_t{0xDFFF}}, "\xED\xBF\xBF"},
        {"lead at the end", std::u16string{u'x', char16_t{0xDBFF}}, "x\xED\xAF\xBF"},
        {"trail before lead", std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
         "\xED\xB0\x80\xED\xA0\x80"},
        {"two leads then a pair",
         std::u16string{char16_t{0xD800}, char16_t{0xD83D}, char16_t{0xDE00}},
         "\xED\xA0\x80\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wtf8FromUtf16(c.units), c.bytes);
        std::u16string back;
        ASSERT_TRUE(utf16FromWtf8(c.bytes, back));
        EXPECT_EQ(back, c.units);
    }
}

TEST(Wtf8, MalformedBytesAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"stray continuation", "a\x80"},
        {"cut short at the end", "a\xE6\x97"},
        {"cut short by ASCII", "\xE6\x97x"},
        {"overlong slash", "\xC0\xAF"},
        {"overlong three-byte", "\xE0\x80\xAF"},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF"},
        {"above 10FFFF", "\xF4\x90\x80\x80"},
        {"F5 lead", "\xF5\x80\x80\x80"},
        {"FF byte", "\xFF"},
        {"pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string units;
        EXPECT_FALSE(utf16FromWtf8(c.bytes, units));
    }
}
