#include <gtest/gtest.h>

#include <string>

#include "win_text.h"

namespace {

struct WidePathCase {
    const char* path;
    const wchar_t* wide;  // nullptr: not a path the programs can name
};

// A full drive path is taken as it is (no MAX_PATH limit, no trimming of trailing dots and
// blanks); anything Windows' path rules still have to work on keeps its usual form.
TEST(WidePath, PrefixesOnlyPlainFullDrivePaths) {
    const WidePathCase cases[] = {
        {"C:\\Users\\a\\tool.exe", L"\\\\?\\C:\\Users\\a\\tool.exe"},
        {"d:\\x", L"\\\\?\\d:\\x"},
        {"C:\\trailing dot.\\tool.exe ", L"\\\\?\\C:\\trailing dot.\\tool.exe "},
        {"C:\\a\\..\\b.exe", L"C:\\a\\..\\b.exe"},
        {"C:\\a\\.\\b.exe", L"C:\\a\\.\\b.exe"},
        {"C:\\a\\\\b.exe", L"C:\\a\\\\b.exe"},
        {"C:/a/b.exe", L"C:/a/b.exe"},
        {"C:a.exe", L"C:a.exe"},
        {"tool.exe", L"tool.exe"},
        {"\\\\server\\share\\a.exe", L"\\\\server\\share\\a.exe"},
        // Turkish and CJK letters.
        {"C:\\\xC4\xB0\xC3\xA7\\\xE6\x96\x87.exe", L"\\\\?\\C:\\\u0130\u00E7\\\u6587.exe"},
        // Not WTF-8 at all.
        {"C:\\\xFF.exe", nullptr},
        {"C:\\\xC0\xAF.exe", nullptr},
    };
    for (const WidePathCase& c : cases) {
        std::wstring wide;
        const bool ok = widePath(c.path, wide);
        EXPECT_EQ(ok, c.wide != nullptr) << c.path;
        if (ok && c.wide != nullptr) {
            EXPECT_EQ(wide, std::wstring(c.wide)) << c.path;
        }
    }
    // A lone surrogate (U+D800) in WTF-8's three-byte form reaches Windows as that very unit
    // (no wchar_t literal can hold it).
    std::wstring wide;
    ASSERT_TRUE(widePath("C:\\a\xED\xA0\x80.exe", wide));
    EXPECT_EQ(wide, std::wstring(L"\\\\?\\C:\\a") + static_cast<wchar_t>(0xD800) + L".exe");
}

// Units read from Windows come back as the same units, lone surrogates included.
TEST(WidePath, NarrowTextRoundTripsEveryUnitSequence) {
    const std::wstring samples[] = {
        L"plain.exe",
        std::wstring(L"a") + static_cast<wchar_t>(0xDC00) + L"b",
        std::wstring(1, static_cast<wchar_t>(0xD800)) + static_cast<wchar_t>(0xD800),
        L"\U0001F600 pair.exe",
    };
    for (const std::wstring& units : samples) {
        const std::string text = narrowText(units.data(), units.size());
        std::wstring back;
        ASSERT_TRUE(wideText(text, back));
        EXPECT_EQ(back, units);
    }
    const std::wstring lone(1, static_cast<wchar_t>(0xDC00));
    EXPECT_EQ(narrowText(lone.data(), lone.size()), "\xED\xB0\x80");
}

}  // namespace
