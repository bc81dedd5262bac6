#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A row of a table test of a function from text to text: what the row shows, the text given
// and the text expected back.
struct TextCase {
    const char* name;
    std::string in;
    std::string out;
};

// Expects `function` to turn each row's `in` into its `out`; a failure names the row.
template <typename Function>
void expectEachText(Function function, const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(function(c.in), c.out);
    }
}
