/*
 * Runs findApplicationsBelow against real folders on disk and checks the name and path records it
 * appends. Each test builds its own tree under a fresh folder, mostly through a helper that writes
 * small files, then turns the results into pairs that compare and sort directly. The root goes in
 * as UTF-8 text. The tree is removed at the end of the test body, so a failed ASSERT leaves it
 * behind.
 */
#include "discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "win_test_support.h"

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so one call can plant a deeply nested file. The temporary
// stream closes at the end of its statement, so the content is written before any walk starts.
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
    // A zero-length file is still expected below: the name decides, not the content.
    touch(root / "Vendor" / "empty.exe", "");
    touch(root / "setup.exe.bak");
    touch(root / "setup.ex");
    touch(root / "setupexe");
    // Nothing precedes the extension here, so no record is expected.
    touch(root / ".exe");
    // The folder named like a program must be entered, yet give no record itself.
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
    // With a listed first, b1.exe must come last; at index 1 it would split a1.exe from a2.exe.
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
    // The record already present shows that both calls leave the caller's earlier entries alone.
    std::vector<Application> applications{{"kept.exe", "C:\\kept.exe"}};
    findApplicationsBelow((folder / "missing").u8string(), applications);
    findApplicationsBelow((folder / "file.exe").u8string(), applications);
    ASSERT_EQ(applications.size(), 1u);
    EXPECT_EQ(applications[0].name, "kept.exe");
    fs::remove_all(folder);
}
