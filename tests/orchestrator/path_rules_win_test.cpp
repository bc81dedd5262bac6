#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_system.h"
#include "path_rules.h"
#include "win_test_support.h"

namespace fs = std::filesystem;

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
        {"root-relative into Windows", "\\Windows\\x.exe", true},
    };
    const CurrentFolder inSystem32("C:\\windows\\system32");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isProtectedOSPath(c.path), c.protectedPath);
    }
}

// The scan's own folder is found by identity: another spelling of it (letter case, a ".."
// detour) still counts; a look-alike folder does not, nor does the current folder, where
// planted look-alikes of the tools lie.
TEST(IsScanFolder, ProgramFolderByIdentityOnly) {
    const fs::path work = freshFolder("kelv_scan_folder");
    fs::create_directories(work / "tools");
    fs::create_directories(work / "other");
    wchar_t buffer[MAX_PATH];
    const DWORD units = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    const fs::path programFolder = fs::path(std::wstring(buffer, units)).parent_path();
    {
        const CurrentFolder inTools(work / "tools");
        EXPECT_TRUE(isScanFolder(programFolder.u8string()));
        std::string found;
        ASSERT_TRUE(scanProgramFolder(found));
        EXPECT_EQ(found, programFolder.u8string());
        EXPECT_TRUE(isScanFolder((programFolder / "x" / "..").u8string()));
        EXPECT_FALSE(isScanFolder((work / "tools").u8string()));
        EXPECT_FALSE(isScanFolder("."));
        EXPECT_FALSE(isScanFolder((work / "other").u8string()));
        EXPECT_FALSE(isScanFolder((work / "missing").u8string()));
        EXPECT_FALSE(isKelvarothaComponent((work / "tools" / "Dorsik.exe").u8string()));
        EXPECT_TRUE(isKelvarothaComponent((programFolder / "card.exe").u8string()));
        EXPECT_TRUE(isKelvarothaComponent((programFolder / "ANALYZER.EXE").u8string()));
        EXPECT_FALSE(isKelvarothaComponent((work / "other" / "dorsik.exe").u8string()));
    }
    fs::remove_all(work);
}
