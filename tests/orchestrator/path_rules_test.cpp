#include "path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Absolute paths need no help from Windows, so these rows hold in every build.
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
        {"dot dot above the root", "C:\\..\\..\\Windows\\x.exe", true},
        {"dot and repeated separators", "C:\\\\Windows\\.\\\\x.exe", true},
        {"the folder itself", "C:\\Windows", false},
        {"the folder with a separator", "C:\\Windows\\", true},
        {"the folder with a dot", "C:\\Windows\\.", true},
        {"Windows.old", "C:\\Windows.old\\x.exe", false},
        {"WindowsApps", "C:\\WindowsApps\\x.exe", false},
        {"other drive", "D:\\Windows\\x.exe", false},
        {"EFI", "C:\\EFI\\Boot\\bootx64.efi", true},
        {"Boot", "c:\\boot\\x.exe", true},
        {"Program Files", "C:\\Program Files\\Vendor\\tool.exe", false},
        {"empty path", "", true},
        {"non-ASCII below Windows", "C:\\Windows\\\xC4\xB0\xE6\x96\x87.exe", true},
        // A name with a lone surrogate is no reason to call a user's program protected.
        {"lone surrogate below Users", "C:\\Users\\a\\\xED\xA0\x80.exe", false},
        {"lone surrogate below Windows", "C:\\Windows\\\xED\xA0\x80.exe", true},
        {"network share", "\\\\server\\c$\\Windows\\x.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isProtectedOSPath(c.path), c.protectedPath);
    }
}

// Expected forms from the normal-form rules of the file-system library (slashes become
// backslashes, dot segments and name/.. pairs go, ".." right after the root goes, a trailing
// separator stays).
TEST(NormalWindowsPath, LexicalRules) {
    struct Case {
        std::string path;
        std::string normal;
    };
    const Case cases[] = {
        {"C:\\a\\b", "C:\\a\\b"},
        {"C:/a//b/", "C:\\a\\b\\"},
        {"C:\\a\\.\\b\\.", "C:\\a\\b\\"},
        {"C:\\a\\b\\..", "C:\\a\\"},
        {"C:\\a\\..", "C:\\"},
        {"C:\\..\\a", "C:\\a"},
        {"a\\..\\..\\b", "..\\b"},
        {"a\\..", "."},
        {"./", "."},
        {"C:a\\..\\..", "C:.."},
        {"\\\\srv\\share\\..\\x", "\\\\srv\\x"},
        {"", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(normalWindowsPath(c.path), c.normal);
    }
}

TEST(IsKelvarothaComponent, NameAndFolderTogetherDecide) {
    struct Case {
        const char* name;
        std::string path;
        bool component;
    };
    const Case cases[] = {
        {"orchestrator", "C:\\Program Files\\Kelvarotha\\kelvarotha.exe", true},
        {"any case", "C:\\Program Files\\Kelvarotha\\Analyzer.EXE", true},
        {"card", "C:\\Program Files\\Kelvarotha\\CARD.exe", true},
        {"dorsik", "C:\\Program Files\\Kelvarotha\\Dorsik.Exe", true},
        {"travesk1 program name", "C:\\Program Files\\Kelvarotha\\travesk1.exe", true},
        {"travesk2 in the current directory", "travesk2.exe", true},
        {"travesk3", "C:\\Program Files\\Kelvarotha\\travesk3.exe", true},
        {"the same name elsewhere", "C:\\Users\\a\\Downloads\\dorsik.exe", false},
        {"another vendor's analyzer", "C:\\Program Files\\Other\\analyzer.exe", false},
        {"in a subfolder of the scan folder", "C:\\Program Files\\Kelvarotha\\x\\card.exe", false},
        {"the script is no component", "C:\\Program Files\\Kelvarotha\\travesk1.py", false},
        {"backup copy", "C:\\Program Files\\Kelvarotha\\kelvarotha.exe.bak", false},
        {"name inside a longer name", "C:\\Program Files\\Kelvarotha\\mycard.exe", false},
        {"trailing separator", "C:\\Program Files\\Kelvarotha\\analyzer.exe\\", false},
        {"other program in the scan folder", "C:\\Program Files\\Kelvarotha\\python.exe", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        const bool component = isKelvarothaComponentIn(c.path, [&](const std::string& folder) {
            asked.push_back(folder);
            return folder == "C:\\Program Files\\Kelvarotha" || folder == ".";
        });
        EXPECT_EQ(component, c.component);
        // The folder is looked at only for a component's name: no file access for the rest.
        EXPECT_EQ(asked.size(), hasComponentName(c.path) ? 1u : 0u);
    }
}

TEST(HasComponentName, FileNameAlone) {
    EXPECT_TRUE(hasComponentName("D:\\x\\Analyzer.EXE"));
    EXPECT_TRUE(hasComponentName("C:travesk3.exe"));
    EXPECT_TRUE(hasComponentName("C:/tools/Dorsik.Exe"));
    EXPECT_FALSE(hasComponentName("C:\\dorsik.exe\\tool.exe"));
    EXPECT_FALSE(hasComponentName("C:\\t\\travesk4.exe"));
    EXPECT_FALSE(hasComponentName("C:\\t\\kelvarotha.exe "));
}
