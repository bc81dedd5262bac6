#include "win_path.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// The path forms of Windows' path rules: a drive path "C:\x", a share "\\server\share\x" and
// the device forms "\\?\..." and "\\.\..." are absolute; "C:x" is relative to the drive's
// current folder, "\x" to the current drive's root, "x" to the current folder.
TEST(WinPath, RootNameAndAbsoluteForms) {
    struct Case {
        const char* name;
        std::string path;
        std::size_t rootName;
        bool absolute;
    };
    const Case cases[] = {
        {"drive path", "C:\\a", 2, true},
        {"drive root", "C:\\", 2, true},
        {"small letter, forward slash", "c:/a", 2, true},
        {"bare drive", "C:", 2, false},
        {"drive-relative", "C:a\\b", 2, false},
        {"root-relative", "\\a", 0, false},
        {"relative", "a\\b", 0, false},
        {"current folder", ".", 0, false},
        {"empty", "", 0, false},
        {"share", "\\\\server\\share\\a", 8, true},
        {"share with forward slashes", "//server/share", 8, true},
        {"server without a share", "\\\\server", 8, false},
        {"three separators: no server name", "\\\\\\x", 0, false},
        {"verbatim device form", "\\\\?\\C:\\a", 3, true},
        {"device form", "\\\\.\\pipe\\x", 3, true},
        {"a digit is no drive letter", "1:\\a", 0, false},
        // U+00C7 (C3 87) is a letter, but no drive letter.
        {"non-ASCII letter", "\xC3\x87:\\a", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rootNameLength(c.path), c.rootName);
        EXPECT_EQ(isAbsolutePath(c.path), c.absolute);
        EXPECT_EQ(hasDrivePrefix(c.path), c.rootName == 2);
    }
}

// Only a path that Windows' path rules would leave as it is may skip them ("\\?\" prefix):
// no '/', no doubled separator, no "." or ".." segment.
TEST(WinPath, PlainDrivePaths) {
    struct Case {
        std::string path;
        bool plain;
    };
    const Case cases[] = {
        {"C:\\Users\\a\\tool.exe", true},
        {"d:\\x", true},
        {"C:\\", true},
        {"C:\\a\\", true},
        {"C:\\trailing dot.\\tool.exe ", true},
        {"C:\\\xC4\xB0\xC3\xA7\\\xE6\x96\x87.exe", true},
        {"C:\\a\\..\\b.exe", false},
        {"C:\\a\\.\\b.exe", false},
        {"C:\\..", false},
        {"C:\\a\\\\b.exe", false},
        {"C:/a/b.exe", false},
        {"C:\\a/b.exe", false},
        {"C:a.exe", false},
        {"C:", false},
        {"tool.exe", false},
        {"\\\\server\\share\\a.exe", false},
        {"\\\\?\\C:\\a.exe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPlainDrivePath(c.path), c.plain) << c.path;
    }
}

TEST(WinPath, ParentFolderIsTheTextBeforeTheLastSeparator) {
    struct Case {
        std::string path;
        std::string parent;
    };
    const Case cases[] = {
        {"C:\\Program Files\\K\\dorsik.exe", "C:\\Program Files\\K"},
        {"C:/K/dorsik.exe", "C:/K"},
        {"C:\\dorsik.exe", "C:\\"},
        {"\\dorsik.exe", "\\"},
        {"C:dorsik.exe", "C:"},
        {"dorsik.exe", "."},
        {"\\\\server\\share\\dorsik.exe", "\\\\server\\share"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parentFolder(c.path), c.parent) << c.path;
    }
}
