#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "discovery.h"
#include "file_identity.h"

namespace {

constexpr std::uint32_t kSymlinkTag = 0xA000000C;
constexpr std::uint32_t kMountPointTag = 0xA0000003;  // junctions and mounted volumes
constexpr std::uint32_t kCloudTag = 0x9000001A;       // a cloud file placeholder
constexpr std::uint32_t kDedupTag = 0x80000013;

// A folder as the fake file system lists it.
struct FakeFolder {
    std::vector<ListedEntry> entries;
    bool listable = true;
    std::size_t breaksAfter = SIZE_MAX;  // the listing breaks off after this many entries
    bool identified = false;
    FileIdentity identity;
    bool volumeReadable = true;
};

ListedEntry file(const std::string& name, std::uint32_t reparseTag = 0, bool reparse = false) {
    return ListedEntry{name, false, reparse, reparseTag};
}

ListedEntry folder(const std::string& name, std::uint32_t reparseTag = 0, bool reparse = false) {
    return ListedEntry{name, true, reparse, reparseTag};
}

FileIdentity id(std::uint64_t index) {
    return FileIdentity{7, index};
}

FakeFolder unlistable(std::vector<ListedEntry> entries) {
    FakeFolder fake;
    fake.entries = std::move(entries);
    fake.listable = false;
    return fake;
}

FakeFolder identified(std::vector<ListedEntry> entries, std::uint64_t index) {
    FakeFolder fake;
    fake.entries = std::move(entries);
    fake.identified = true;
    fake.identity = id(index);
    return fake;
}

// Folders by full path, the file links whose target is a regular file, and what was asked.
struct FakeFileSystem {
    std::map<std::string, FakeFolder> folders;
    std::set<std::string> regularTargets;
    std::vector<std::string> opened;
    std::vector<std::string> targetQueries;
    std::vector<std::string> volumeQueries;

    FileSystemAccess access() {
        return FileSystemAccess{
            [this](const std::string& path) {
                opened.push_back(path);
                FolderListing listing;
                const auto found = folders.find(path);
                // A folder the fake does not hold does not exist.
                listing.missing = found == folders.end();
                if (found == folders.end() || !found->second.listable) {
                    return listing;
                }
                const FakeFolder& fake = found->second;
                listing.indexed = fake.identified;
                listing.fileIndex = fake.identity.fileIndex;
                listing.readVolumeSerial = [this, &fake, path](std::uint32_t& serial) {
                    volumeQueries.push_back(path);
                    serial = fake.identity.volumeSerial;
                    return fake.volumeReadable;
                };
                auto position = std::make_shared<std::size_t>(0);
                listing.brokeOff = [&fake, position]() {
                    return *position >= fake.breaksAfter && *position < fake.entries.size();
                };
                listing.next = [&fake, position](ListedEntry& entry) {
                    if (*position >= fake.entries.size() || *position >= fake.breaksAfter) {
                        return false;
                    }
                    entry = fake.entries[(*position)++];
                    return true;
                };
                return listing;
            },
            [this](const std::string& path) {
                targetQueries.push_back(path);
                return regularTargets.count(path) > 0;
            }};
    }
};

using Records = std::vector<std::pair<std::string, std::string>>;

// The walk's records; the folders it could not read go to `notRead` (after what it holds).
Records walk(FakeFileSystem& system,
             const std::string& root = "C:\\R",
             std::vector<std::string>* notRead = nullptr) {
    std::vector<Application> applications{{"kept.exe", "C:\\kept.exe"}};
    walkRoot(root, system.access(), applications, notRead);
    EXPECT_EQ(applications.front().name, "kept.exe") << "earlier records must stay";
    Records records;
    for (std::size_t i = 1; i < applications.size(); ++i) {
        records.emplace_back(applications[i].name, applications[i].path);
    }
    return records;
}

}  // namespace

TEST(WalkRoot, ListingOrderWithEachFolderFollowedByItsContents) {
    FakeFileSystem system;
    system.folders["C:\\R"].entries = {folder("b"), file("top.exe"), folder("a"), file("Z.EXE")};
    system.folders["C:\\R\\b"].entries = {file("b1.exe"), folder("sub"), file("b2.exe")};
    system.folders["C:\\R\\b\\sub"].entries = {file("deep.Exe")};
    system.folders["C:\\R\\a"].entries = {file("a1.exe")};
    const Records expected = {
        {"b1.exe", "C:\\R\\b\\b1.exe"}, {"deep.Exe", "C:\\R\\b\\sub\\deep.Exe"},
        {"b2.exe", "C:\\R\\b\\b2.exe"}, {"top.exe", "C:\\R\\top.exe"},
        {"a1.exe", "C:\\R\\a\\a1.exe"}, {"Z.EXE", "C:\\R\\Z.EXE"},
    };
    EXPECT_EQ(walk(system), expected);
}

TEST(WalkRoot, CandidatesByNameAndType) {
    FakeFileSystem system;
    system.folders["C:\\R"].entries = {
        file("."),         file(".."),       file("Tool.EXE"),     file("setup.exe.bak"),
        file("setup.ex"),  file("setupexe"), file(".exe"),         file("a.b.exe"),
        folder("dir.exe"), file("x.exe "),   file("\xC3\xBC.exe"), file(""),
    };
    system.folders["C:\\R\\dir.exe"].entries = {file("inner.exe")};
    const Records expected = {
        {"Tool.EXE", "C:\\R\\Tool.EXE"},
        {"a.b.exe", "C:\\R\\a.b.exe"},
        {"inner.exe", "C:\\R\\dir.exe\\inner.exe"},
        {"\xC3\xBC.exe", "C:\\R\\\xC3\xBC.exe"},
    };
    EXPECT_EQ(walk(system), expected);
}

// Nothing that goes wrong in one folder ends the root: the folder alone is passed over.
TEST(WalkRoot, FolderThatCannotBeListedIsPassedOverAlone) {
    FakeFileSystem system;
    system.folders["C:\\R"].entries = {folder("denied"), file("after.exe"), folder("gone"),
                                       folder("half"), folder("sibling")};
    system.folders["C:\\R\\denied"] = unlistable({file("hidden.exe")});
    // "gone" is listed by its parent but has vanished when opened: it has no entry here.
    system.folders["C:\\R\\half"].entries = {file("one.exe"), file("two.exe"), folder("x")};
    system.folders["C:\\R\\half"].breaksAfter = 1;
    system.folders["C:\\R\\sibling"].entries = {file("s.exe")};
    const Records expected = {
        {"after.exe", "C:\\R\\after.exe"},
        {"one.exe", "C:\\R\\half\\one.exe"},
        {"s.exe", "C:\\R\\sibling\\s.exe"},
    };
    std::vector<std::string> notRead = {"C:\\earlier"};
    EXPECT_EQ(walk(system, "C:\\R", &notRead), expected);
    // The denied, the vanished and the broken-off folder, in the order met, after what was
    // there; the folders read to their end are not named.
    const std::vector<std::string> named = {"C:\\earlier", "C:\\R\\denied", "C:\\R\\gone",
                                            "C:\\R\\half"};
    EXPECT_EQ(notRead, named);
}

// A root that cannot be listed is named; a root that does not exist is not a failure.
TEST(WalkRoot, RootThatCannotBeListedGivesNothing) {
    FakeFileSystem system;
    system.folders["C:\\R"] = unlistable({file("a.exe")});
    std::vector<std::string> notRead;
    EXPECT_TRUE(walk(system, "C:\\R", &notRead).empty());
    EXPECT_TRUE(walk(system, "C:\\Missing", &notRead).empty());
    EXPECT_EQ(notRead, std::vector<std::string>{"C:\\R"});
}

TEST(WalkRoot, LinkedFoldersAreNotEnteredOtherReparseFoldersAre) {
    struct Case {
        const char* name;
        std::uint32_t tag;
        bool entered;
    };
    const Case cases[] = {
        {"symbolic link", kSymlinkTag, false},
        {"junction or mount point", kMountPointTag, false},
        {"no tag reported, as Wine lists a Linux link", 0, false},
        {"any name surrogate", 0x20000000, false},
        {"cloud placeholder", kCloudTag, true},
        {"deduplicated folder", kDedupTag, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem system;
        system.folders["C:\\R"].entries = {folder("linked", c.tag, true), file("after.exe")};
        system.folders["C:\\R\\linked"].entries = {file("inside.exe")};
        Records expected;
        if (c.entered) {
            expected.emplace_back("inside.exe", "C:\\R\\linked\\inside.exe");
        }
        expected.emplace_back("after.exe", "C:\\R\\after.exe");
        EXPECT_EQ(walk(system), expected);
        EXPECT_EQ(system.opened.size(), c.entered ? 2u : 1u);
    }
}

TEST(WalkRoot, FileLinksCountWhenTheirTargetIsARegularFile) {
    FakeFileSystem system;
    system.folders["C:\\R"].entries = {
        file("link.exe", kSymlinkTag, true), file("dangling.exe", kSymlinkTag, true),
        file("to-folder.exe", 0, true),      file("wine-link.exe", 0, true),
        file("cloud.exe", kCloudTag, true),  file("plain.exe"),
        file("link.txt", kSymlinkTag, true),
    };
    system.regularTargets = {"C:\\R\\link.exe", "C:\\R\\wine-link.exe"};
    const Records expected = {
        {"link.exe", "C:\\R\\link.exe"},
        {"wine-link.exe", "C:\\R\\wine-link.exe"},
        {"cloud.exe", "C:\\R\\cloud.exe"},
        {"plain.exe", "C:\\R\\plain.exe"},
    };
    EXPECT_EQ(walk(system), expected);
    // Only links named like programs cost a query; a placeholder is never opened, so the walk
    // does not make the cloud provider fetch it.
    const std::vector<std::string> queried = {"C:\\R\\link.exe", "C:\\R\\dangling.exe",
                                              "C:\\R\\to-folder.exe", "C:\\R\\wine-link.exe"};
    EXPECT_EQ(system.targetQueries, queried);
}

// A loop that no reparse attribute announces (a bind mount, a damaged volume) ends where a
// folder meets itself on the way down; the same folder reached on two separate ways is walked
// both times, since that is no loop.
TEST(WalkRoot, FolderAlreadyOnThePathIsNotEnteredAgain) {
    FakeFileSystem system;
    system.folders["C:\\R"] = identified({folder("a"), folder("twin1"), folder("twin2")}, 1);
    system.folders["C:\\R\\a"] = identified(
        {folder("back-to-root"), folder("self"), folder("other-volume"), file("a.exe")}, 2);
    system.folders["C:\\R\\a\\back-to-root"] = identified({file("loop.exe")}, 1);
    system.folders["C:\\R\\a\\self"] = identified({file("loop.exe")}, 2);
    // The same index on another volume is another folder.
    system.folders["C:\\R\\a\\other-volume"] = identified({file("mounted.exe")}, 1);
    system.folders["C:\\R\\a\\other-volume"].identity.volumeSerial = 8;
    system.folders["C:\\R\\twin1"] = identified({file("t.exe")}, 5);
    system.folders["C:\\R\\twin2"] = identified({file("t.exe")}, 5);
    const Records expected = {
        {"mounted.exe", "C:\\R\\a\\other-volume\\mounted.exe"},
        {"a.exe", "C:\\R\\a\\a.exe"},
        {"t.exe", "C:\\R\\twin1\\t.exe"},
        {"t.exe", "C:\\R\\twin2\\t.exe"},
    };
    EXPECT_EQ(walk(system), expected);
    // Volumes are read only where an index repeats on the way down, each folder's once.
    const std::vector<std::string> volumes = {"C:\\R\\a\\back-to-root", "C:\\R", "C:\\R\\a\\self",
                                              "C:\\R\\a", "C:\\R\\a\\other-volume"};
    EXPECT_EQ(system.volumeQueries, volumes);
}

TEST(WalkRoot, SameIndexWithAnUnreadableVolumeIsNotEntered) {
    FakeFileSystem system;
    system.folders["C:\\R"] = identified({folder("a"), file("after.exe")}, 1);
    system.folders["C:\\R"].volumeReadable = false;
    system.folders["C:\\R\\a"] = identified({file("in.exe")}, 1);
    system.folders["C:\\R\\a"].identity.volumeSerial = 8;
    EXPECT_EQ(walk(system), (Records{{"after.exe", "C:\\R\\after.exe"}}));
}

TEST(WalkRoot, NamesAreKeptByteForByte) {
    // WTF-8 of a name holding the lone surrogate D800, and one with a Windows-legal trailing dot.
    const std::string lone =
        "a\xED\xA0\x80"
        "b.exe";
    FakeFileSystem system;
    system.folders["C:\\R"].entries = {folder("\xED\xBF\xBF"), file(lone)};
    system.folders["C:\\R\\\xED\xBF\xBF"].entries = {file("x.exe"), file("y.exe.")};
    const Records expected = {
        {"x.exe", "C:\\R\\\xED\xBF\xBF\\x.exe"},
        {lone, "C:\\R\\" + lone},
    };
    EXPECT_EQ(walk(system), expected);
}

// The walk keeps its own stack: nesting far deeper than a thread's stack could follow by
// recursion (Windows allows paths of 32,767 units, so 16,000 levels of one-letter names).
TEST(WalkRoot, VeryDeepNestingIsWalked) {
    constexpr std::size_t kLevels = 100000;
    const std::string root = "C:\\R";
    const std::size_t bottomLength = root.size() + 2 * kLevels;
    // Each folder holds one folder "d", down to the last, which holds a program.
    const FileSystemAccess access{[bottomLength](const std::string& path) {
                                      FolderListing listing;
                                      auto given = std::make_shared<bool>(false);
                                      const bool bottom = path.size() >= bottomLength;
                                      listing.next = [given, bottom](ListedEntry& entry) {
                                          if (*given) {
                                              return false;
                                          }
                                          *given = true;
                                          entry = bottom ? file("bottom.exe") : folder("d");
                                          return true;
                                      };
                                      return listing;
                                  },
                                  [](const std::string&) { return false; }};
    std::vector<Application> applications;
    walkRoot(root, access, applications);
    ASSERT_EQ(applications.size(), 1u);
    EXPECT_EQ(applications[0].path.size(), bottomLength + std::string("\\bottom.exe").size());
}

TEST(IsNameSurrogate, TagBit29OrNoTag) {
    EXPECT_TRUE(isNameSurrogate(kSymlinkTag));
    EXPECT_TRUE(isNameSurrogate(kMountPointTag));
    EXPECT_TRUE(isNameSurrogate(0));
    EXPECT_FALSE(isNameSurrogate(kCloudTag));
    EXPECT_FALSE(isNameSurrogate(kDedupTag));
    EXPECT_FALSE(isNameSurrogate(0x80000017));  // WOF-compressed file
}

TEST(WalkFolder, ChoiceKeepsWhatItWantsAndHearsOfEveryFile) {
    // kelvarotha-check keeps every file; the scan's title counts every file listed, programs or
    // not, links to files and dangling ones included, but no folder, linked or not.
    FakeFileSystem system;
    system.folders["C:\\R"].entries = {
        file("a.dll"),
        folder("sub"),
        folder("link", kSymlinkTag, true),
        file("b.exe"),
        file("gone.exe", kSymlinkTag, true),
        file("."),
    };
    system.folders["C:\\R\\sub"].entries = {file("notes.txt"), file("c.scr")};
    system.folders["C:\\R\\link"].entries = {file("never.exe")};
    std::size_t heard = 0;
    const WalkChoice everyFile{[](const std::string&) { return true; }, [&heard]() { ++heard; }};
    std::vector<Application> files;
    walkFolder("C:\\R", system.access(), everyFile, files);
    std::vector<std::string> paths;
    for (const Application& f : files) {
        paths.push_back(f.path);
    }
    // The dangling link is heard of, but only a link whose target is a file is kept.
    const std::vector<std::string> expected = {"C:\\R\\a.dll", "C:\\R\\sub\\notes.txt",
                                               "C:\\R\\sub\\c.scr", "C:\\R\\b.exe"};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(heard, 5u);

    // The scan's choice: the same walk keeps the programs only and hears of the same files.
    heard = 0;
    std::vector<Application> programs;
    walkFolder("C:\\R", system.access(),
               WalkChoice{[](const std::string& name) {
                              return name.size() > 4 &&
                                     name.compare(name.size() - 4, 4, ".exe") == 0;
                          },
                          [&heard]() { ++heard; }},
               programs);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].path, "C:\\R\\b.exe");
    EXPECT_EQ(heard, 5u);
}
