#include "path_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "win_test_support.h"

TEST(IsProtectedOSPath, WindowsBootAndEfiFolders) {
    struct Case {
        const char* name;
        std::string path;
        bool protectedPath;
    };
    const Case cases[] = {
        {"below System32", "C:\\Windows\\System32\\x.exe", true},
        {"any letter case", "c:\\WINDOWS\\SYSTEM32\\X.EXE", true},
        {"forward slashes", "C:/Windows/System32/x.exe", true},
        {"dot dot into Windows", "C:\\Program Files\\..\\Windows\\x.exe", true},
        {"dot dot out of Windows", "C:\\Windows\\..\\Program Files\\x.exe", false},
        {"dot and repeated separators", "C:\\\\Windows\\.\\\\x.exe", true},
        {"the folder itself", "C:\\Windows", false},
        {"Windows.old", "C:\\Windows.old\\x.exe", false},
        {"WindowsApps", "C:\\WindowsApps\\x.exe", false},
        {"other drive", "D:\\Windows\\x.exe", false},
        {"EFI", "C:\\EFI\\Boot\\bootx64.efi", true},
        {"Boot", "c:\\boot\\x.exe", true},
        {"Program Files", "C:\\Program Files\\Vendor\\tool.exe", false},
        {"empty path", "", true},
        {"non-ASCII below Windows", "C:\\Windows\\\xC4\xB0\xE6\x96\x87.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isProtectedOSPath(c.path), c.protectedPath);
    }
}

TEST(IsProtectedOSPath, RelativeNamesUseTheCurrentFolder) {
    struct Case {
        const char* name;
        std::string path;
        bool protectedPath;
    };
    const Case cases[] = {
        {"bare name", "x.exe", true},
        {"dot dot to Windows", "..\\x.exe", true},
        {"dot dot out of Windows", "..\\..\\x.exe", false},
        {"drive-relative", "C:x.exe", true},
        {"root-relative", "\\Program Files\\x.exe", false},
    };
    const CurrentFolder inSystem32("C:\\windows\\system32");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isProtectedOSPath(c.path), c.protectedPath);
    }
}

TEST(IsKelvarothaComponent, FileNameAloneDecides) {
    struct Case {
        const char* name;
        std::string path;
        bool component;
    };
    const Case cases[] = {
        {"orchestrator", "C:\\Program Files\\Kelvarotha\\kelvarotha.exe", true},
        {"any case, any folder, any drive", "D:\\x\\Analyzer.EXE", true},
        {"card", "C:\\users\\a\\CARD.exe", true},
        {"dorsik with forward slash", "C:/tools/Dorsik.Exe", true},
        {"travesk1 program name", "C:\\t\\travesk1.exe", true},
        {"travesk2", "travesk2.exe", true},
        {"travesk3 after drive prefix", "C:travesk3.exe", true},
        {"the script is no component", "C:\\t\\travesk1.py", false},
        {"backup copy", "C:\\t\\kelvarotha.exe.bak", false},
        {"name inside a longer name", "C:\\t\\mycard.exe", false},
        {"trailing separator", "C:\\t\\analyzer.exe\\", false},
        {"folder named like a component", "C:\\dorsik.exe\\tool.exe", false},
        {"travesk4", "C:\\t\\travesk4.exe", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isKelvarothaComponent(c.path), c.component);
    }
}
