#include "lower_string.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>

#include "text_cases.h"

TEST(LowerString, OnlyAsciiLettersChange) {
    const std::vector<TextCase> cases = {
        {"empty", "", ""},
        {"ascii", "C:\\Program Files\\Tool.EXE", "c:\\program files\\tool.exe"},
        {"bytes around the letters", "@[`{AZaz", "@[`{azaz"},
        // Turkish dotted capital I (C4 B0), S-cedilla (C5 9E) and CJK stay byte for byte.
        {"utf-8 kept", "\xC4\xB0STANBUL\\\xC5\x9E\xE6\x96\x87.EXE",
         "\xC4\xB0stanbul\\\xC5\x9E\xE6\x96\x87.exe"},
        {"high bytes and NUL", std::string("\xC0\xDE\x00Q", 4), std::string("\xC0\xDE\x00q", 4)},
    };
    expectEachText(lowerString, cases);
}

// Every byte against the C library in the "C" locale, which no program here changes: there,
// exactly A-Z and a-z are letters and only A-Z lower-case.
TEST(AsciiCase, EveryByteAsTheCLocaleHasIt) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const auto byte = static_cast<std::uint8_t>(b);
        const auto c = static_cast<char>(b);
        const int lower = std::tolower(b);
        EXPECT_EQ(asciiLower(c), static_cast<char>(lower));
        EXPECT_EQ(asciiLower(byte), static_cast<std::uint8_t>(lower));
        EXPECT_EQ(isAsciiLetter(c), std::isalpha(b) != 0);
        EXPECT_EQ(isAsciiLetter(byte), std::isalpha(b) != 0);
        EXPECT_EQ(isAsciiDigit(c), std::isdigit(b) != 0);
        EXPECT_EQ(isAsciiLetterOrDigit(c), std::isalnum(b) != 0);
        EXPECT_EQ(isAsciiLetterOrDigit(byte), std::isalnum(b) != 0);
    }
}
