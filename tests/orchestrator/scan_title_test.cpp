#include "scan_title.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(ScanTitle, NumbersAndTexts) {
    struct Case {
        const char* name;
        std::string title;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing listed yet", searchingTitle(0), "Kelvarotha: searching... 0 files"},
        {"one file", searchingTitle(1), "Kelvarotha: searching... 1 file"},
        {"three digits stay ungrouped", searchingTitle(999), "Kelvarotha: searching... 999 files"},
        {"the first group", searchingTitle(1000), "Kelvarotha: searching... 1,000 files"},
        {"the issue's example", searchingTitle(12345), "Kelvarotha: searching... 12,345 files"},
        {"millions", searchingTitle(1234567), "Kelvarotha: searching... 1,234,567 files"},
        {"largest count", searchingTitle(UINT64_MAX),
         "Kelvarotha: searching... 18,446,744,073,709,551,615 files"},
        {"a program", scanningTitle(120, 2000, "setup.exe"),
         "Kelvarotha: 120 of 2,000 - setup.exe"},
        {"a line feed in a name is shown, not obeyed", scanningTitle(1, 1, "a\nb.exe"),
         "Kelvarotha: 1 of 1 - a<U+000A>b.exe"},
        {"non-ASCII names pass",
         scanningTitle(7, 10,
                       "\xC3\x9C"
                       "ber.exe"),
         "Kelvarotha: 7 of 10 - \xC3\x9C"
         "ber.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.title, c.expected);
    }
}

TEST(ScanTitle, LongNamesAreCutAtACharacter) {
    struct Case {
        const char* name;
        std::string programName;
        std::string shown;
    };
    const std::string exact(kTitleNameLength, 'a');
    // "é" is two bytes: 119 ASCII bytes then "é" straddles the limit of 120.
    const std::string straddling = std::string(kTitleNameLength - 1, 'a') + "\xC3\xA9" + "x.exe";
    const Case cases[] = {
        {"exactly the limit stays whole", exact, exact},
        {"one byte more is cut", exact + "b", exact + "..."},
        {"a character across the limit goes whole", straddling,
         std::string(kTitleNameLength - 1, 'a') + "..."},
        {"an escaped control counts as its shown text",
         std::string(kTitleNameLength - 4, 'a') + "\x01",
         std::string(kTitleNameLength - 4, 'a') + "<U+0..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scanningTitle(1, 2, c.programName), "Kelvarotha: 1 of 2 - " + c.shown);
    }
}

TEST(ScanTitle, ChangesAtMostEveryInterval) {
    struct Step {
        std::uint64_t nowMs;
        bool due;
    };
    // Hand-worked with a 250 ms interval: the first question, then the next one at or past
    // 250 ms after the last change, measured from that change, not from the question before.
    const Step steps[] = {{5, true},    {6, false},   {254, false}, {255, true},
                          {400, false}, {504, false}, {505, true},  {10000, true}};
    static_assert(kTitleIntervalMs == 250, "the steps are worked out for 250 ms");
    std::uint64_t last = kNeverShown;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.nowMs);
        EXPECT_EQ(titleDue(step.nowMs, last), step.due);
    }
    // A clock that seems to go back (a changed system time) does not stop the title.
    std::uint64_t later = 1000;
    EXPECT_TRUE(titleDue(10, later));
}
