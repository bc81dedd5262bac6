#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "discovery.h"
#include "file_system.h"
#include "win_test_support.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& file, const std::string& content = "MZ") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::vector<std::pair<std::string, std::string>> found(const std::string& root) {
    std::vector<Application> applications;
    findApplicationsBelow(root, applications);
    std::vector<std::pair<std::string, std::string>> records;
    for (const Application& application : applications) {
        records.emplace_back(application.name, application.path);
    }
    return records;
}

}  // namespace

TEST(FindApplicationsBelow, CandidatesByExtensionAndType) {
    const fs::path root = freshFolder("kelv_discovery");
    touch(root / "Vendor" / "Tool.EXE");
    touch(root / "Vendor" / "helper.Exe");
    touch(root / "Vendor" / "empty.exe", "");
    touch(root / "setup.exe.bak");
    touch(root / "setup.ex");
    touch(root / "setupexe");
    touch(root / ".exe");
    touch(root / "x.exe" / "inner.exe");
    touch(root / "deep" / "a" / "b" / "c" / "z.exe");
    touch(root / fs::u8path("\xC4\xB0stanbul \xE6\x96\x87") / fs::u8path("\xC3\xBC %x%.exe"));
    fs::create_directories(root / "emptydir.exe");

    // The root's text starts every path exactly as given, with backslashes below it.
    const std::string rootText = root.u8string();
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Tool.EXE", rootText + "\\Vendor\\Tool.EXE"},
        {"helper.Exe", rootText + "\\Vendor\\helper.Exe"},
        {"empty.exe", rootText + "\\Vendor\\empty.exe"},
        {"inner.exe", rootText + "\\x.exe\\inner.exe"},
        {"z.exe", rootText + "\\deep\\a\\b\\c\\z.exe"},
        {"\xC3\xBC %x%.exe", rootText + "\\\xC4\xB0stanbul \xE6\x96\x87\\\xC3\xBC %x%.exe"},
    };
    std::vector<std::pair<std::string, std::string>> actual = found(rootText);
    // Listing order belongs to the file system; the set of records is what is fixed here.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
    fs::remove_all(root);
}

TEST(FindApplicationsBelow, SubfolderContentsFollowTheirFolder) {
    const fs::path root = freshFolder("kelv_discovery_order");
    touch(root / "a" / "a1.exe");
    touch(root / "a" / "sub" / "a2.exe");
    touch(root / "b" / "b1.exe");
    const std::vector<std::pair<std::string, std::string>> records = found(root.u8string());
    ASSERT_EQ(records.size(), 3u);
    // Depth first: a's programs stay together, whichever folder the system lists first.
    const bool aFirst = records[0].first != "b1.exe";
    if (aFirst) {
        EXPECT_EQ(records[2].first, "b1.exe");
    } else {
        EXPECT_NE(records[1].first, "b1.exe");
    }
    fs::remove_all(root);
}

TEST(FindApplicationsBelow, MissingRootOrFileRootGivesNothing) {
    const fs::path folder = freshFolder("kelv_discovery_roots");
    touch(folder / "file.exe");
    std::vector<Application> applications{{"kept.exe", "C:\\kept.exe"}};
    findApplicationsBelow((folder / "missing").u8string(), applications);
    findApplicationsBelow((folder / "file.exe").u8string(), applications);
    ASSERT_EQ(applications.size(), 1u);
    EXPECT_EQ(applications[0].name, "kept.exe");
    fs::remove_all(folder);
}

namespace {

FileIdentity identityOfWide(const std::wstring& path) {
    FileIdentity identity;
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &information)) {
        identity.volumeSerial = information.dwVolumeSerialNumber;
        identity.fileIndex =
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return identity;
}

}  // namespace

// 22 folders of 45 letters: over 1,000 units, where a MAX_PATH walk gives up and, before, took
// the rest of the root with it.
TEST(FindApplicationsBelow, PathsPastMaxPathAreWalked) {
    const fs::path root = freshFolder("kelv_discovery_long");
    std::wstring extended = L"\\\\?\\" + root.wstring();
    std::string expected = root.u8string();
    for (int level = 0; level < 22; ++level) {
        const std::string name(45, static_cast<char>('a' + level % 26));
        extended += L"\\" + std::wstring(name.begin(), name.end());
        expected += "\\" + name;
        ASSERT_TRUE(CreateDirectoryW(extended.c_str(), nullptr));
    }
    ASSERT_TRUE(CloseHandle(CreateFileW((extended + L"\\far.exe").c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_NEW, 0, nullptr)));
    touch(root / "zz_after.exe");
    expected += "\\far.exe";
    ASSERT_GT(expected.size(), 1000u);
    const std::vector<std::pair<std::string, std::string>> records = found(root.u8string());
    const std::vector<std::pair<std::string, std::string>> wanted = {
        {"far.exe", expected}, {"zz_after.exe", root.u8string() + "\\zz_after.exe"}};
    EXPECT_EQ(records, wanted);
    removeTree(root);
}

// Any user may name a file with a lone surrogate. Its record carries the name as WTF-8, and
// that path leads back to the very file.
TEST(FindApplicationsBelow, LoneSurrogateNameLeadsBackToTheFile) {
    const fs::path root = freshFolder("kelv_discovery_surrogate");
    const std::wstring name = std::wstring(L"a") + wchar_t(0xD800) + L"b.exe";
    const std::wstring file = L"\\\\?\\" + root.wstring() + L"\\" + name;
    HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        // Wine 8 refuses such a name (its Unix names are UTF-8); NTFS takes it.
        GTEST_SKIP() << "this file system takes no lone surrogate in a name (error "
                     << GetLastError() << ")";
    }
    CloseHandle(created);
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((L"\\\\?\\" + root.wstring() + L"\\a*b.exe").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    if (std::wstring(data.cFileName) != name) {
        GTEST_SKIP() << "this file system does not keep a lone surrogate in a name";
    }
    const std::vector<std::pair<std::string, std::string>> records = found(root.u8string());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first,
              "a\xED\xA0\x80"
              "b.exe");
    FileIdentity viaRecord;
    ASSERT_TRUE(getFileIdentity(records[0].second, viaRecord));
    EXPECT_EQ(viaRecord, identityOfWide(file));
}
