#include "emulator_locator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const std::wstring kMingw = L"C:\\msys64\\mingw64\\bin\\qemu-system-x86_64.exe";
const std::wstring kUcrt = L"C:\\msys64\\ucrt64\\bin\\qemu-system-x86_64.exe";

std::string narrow(const std::wstring& text) {
    // Test paths are ASCII; this only makes failure messages readable.
    return std::string(text.begin(), text.end());
}

std::vector<std::string> narrow(const std::vector<std::wstring>& texts) {
    std::vector<std::string> out;
    for (const std::wstring& text : texts) {
        out.push_back(narrow(text));
    }
    return out;
}

}  // namespace

// Each row gives PATH, what exists, and both the answer and every path that was tested, so a
// test of an empty entry, an unquoted entry or a search past the first hit shows up.
TEST(LocateEmulator, SearchOrderAndJoins) {
    struct Case {
        const char* name;
        std::wstring pathValue;
        std::set<std::wstring> existing;
        bool found;
        std::wstring result;
        std::vector<std::wstring> probed;
    };
    const Case cases[] = {
        {"directory in PATH",
         L"C:\\qemu",
         {L"C:\\qemu\\qemu-system-x86_64.exe"},
         true,
         L"C:\\qemu\\qemu-system-x86_64.exe",
         {L"C:\\qemu\\qemu-system-x86_64.exe"}},
        {"trailing backslash gets no second separator",
         L"C:\\qemu\\",
         {L"C:\\qemu\\qemu-system-x86_64.exe"},
         true,
         L"C:\\qemu\\qemu-system-x86_64.exe",
         {L"C:\\qemu\\qemu-system-x86_64.exe"}},
        {"trailing forward slash is a separator too",
         L"C:/qemu/",
         {L"C:/qemu/qemu-system-x86_64.exe"},
         true,
         L"C:/qemu/qemu-system-x86_64.exe",
         {L"C:/qemu/qemu-system-x86_64.exe"}},
        {"first of two hits wins, not the alphabetical first",
         L"D:\\b;C:\\a",
         {L"C:\\a\\qemu-system-x86_64.exe", L"D:\\b\\qemu-system-x86_64.exe"},
         true,
         L"D:\\b\\qemu-system-x86_64.exe",
         {L"D:\\b\\qemu-system-x86_64.exe"}},
        {"later entry after a miss",
         L"C:\\Windows;C:\\Program Files\\qemu",
         {L"C:\\Program Files\\qemu\\qemu-system-x86_64.exe"},
         true,
         L"C:\\Program Files\\qemu\\qemu-system-x86_64.exe",
         {L"C:\\Windows\\qemu-system-x86_64.exe",
          L"C:\\Program Files\\qemu\\qemu-system-x86_64.exe"}},
        {"empty entries cause no test",
         L";C:\\x;;C:\\y;",
         {L"\\qemu-system-x86_64.exe", L"qemu-system-x86_64.exe"},
         false,
         L"unchanged",
         {L"C:\\x\\qemu-system-x86_64.exe", L"C:\\y\\qemu-system-x86_64.exe", kMingw, kUcrt}},
        {"only separators", L";;;", {}, false, L"unchanged", {kMingw, kUcrt}},
        {"quoted entry keeps its quotes and spaces",
         L"\"C:\\qemu\"; C:\\qemu ;C:\\qemu",
         {L"C:\\qemu\\qemu-system-x86_64.exe"},
         true,
         L"C:\\qemu\\qemu-system-x86_64.exe",
         {L"\"C:\\qemu\"\\qemu-system-x86_64.exe", L" C:\\qemu \\qemu-system-x86_64.exe",
          L"C:\\qemu\\qemu-system-x86_64.exe"}},
        {"variables are not expanded",
         L"%QEMU_HOME%",
         {},
         false,
         L"unchanged",
         {L"%QEMU_HOME%\\qemu-system-x86_64.exe", kMingw, kUcrt}},
        {"PATH hit comes before the fixed locations",
         L"C:\\qemu",
         {L"C:\\qemu\\qemu-system-x86_64.exe", kMingw, kUcrt},
         true,
         L"C:\\qemu\\qemu-system-x86_64.exe",
         {L"C:\\qemu\\qemu-system-x86_64.exe"}},
        {"both fixed locations: the first",
         L"C:\\Windows",
         {kMingw, kUcrt},
         true,
         kMingw,
         {L"C:\\Windows\\qemu-system-x86_64.exe", kMingw}},
        {"second fixed location alone",
         L"C:\\Windows",
         {kUcrt},
         true,
         kUcrt,
         {L"C:\\Windows\\qemu-system-x86_64.exe", kMingw, kUcrt}},
        {"PATH entry never tested without the file name",
         L"C:\\qemu",
         {L"C:\\qemu"},
         false,
         L"unchanged",
         {L"C:\\qemu\\qemu-system-x86_64.exe", kMingw, kUcrt}},
        {"entry that is only a drive letter",
         L"C:",
         {L"C:\\qemu-system-x86_64.exe"},
         true,
         L"C:\\qemu-system-x86_64.exe",
         {L"C:\\qemu-system-x86_64.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> probed;
        const ExistsTest exists = [&](const std::wstring& path) {
            probed.push_back(path);
            return c.existing.count(path) != 0;
        };
        std::wstring result = L"unchanged";
        EXPECT_EQ(locateEmulator(c.pathValue, exists, result), c.found);
        EXPECT_EQ(narrow(result), narrow(c.result));
        EXPECT_EQ(narrow(probed), narrow(c.probed));
    }
}

TEST(BuildLaunchCommandLine, QuotesBothPathsUnaltered) {
    EXPECT_EQ(narrow(buildLaunchCommandLine(L"C:\\qemu\\qemu-system-x86_64.exe",
                                            L"D:\\apps\\quelmora.iso")),
              "\"C:\\qemu\\qemu-system-x86_64.exe\" -cdrom \"D:\\apps\\quelmora.iso\"");
}
