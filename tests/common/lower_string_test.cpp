#include "lower_string.h"

#include <gtest/gtest.h>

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
