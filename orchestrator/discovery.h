#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "application.h"
#include "file_system.h"

// Every regular file (a link to one included) whose extension is ".exe" in any ASCII case,
// below "C:\Program Files", "C:\Program Files (x86)" and "C:\Users", in that order and, within
// a root, in the order the file system lists each folder, a folder's contents right after the
// folder itself. Linked folders are not entered. A missing root is passed over silently; a
// folder that cannot be listed (denied, vanished, in use) is passed over and its path appended
// to `notRead` (when given), in the order the walk meets them; so is one whose listing broke off
// part way, after what it listed until then. Nothing ends a root early.
// `onFileListed`, when given, is called once for every file the walk lists (a program or not),
// as it goes: the console title shows the scan's progress through it.
std::vector<Application> findApplications(std::vector<std::string>* notRead = nullptr,
                                          const std::function<void()>& onFileListed = {});

// The same walk below one root, appended to `applications` (and `notRead`); `root` is the WTF-8
// text that begins every path found.
void findApplicationsBelow(const std::string& root,
                           std::vector<Application>& applications,
                           std::vector<std::string>* notRead = nullptr);

// What a walk keeps and whom it tells: `wanted` decides by a file's name whether it goes into
// the list (discovery keeps the ".exe" names); `onFileListed`, when given, hears of every file
// listed, kept or not.
struct WalkChoice {
    std::function<bool(const std::string& name)> wanted;
    std::function<void()> onFileListed;
};

// The walk of discovery below `root` (the machine's file system), keeping every file that
// `choice` wants rather than the programs alone: kelvarotha-check looks at every file below a
// folder it is given.
void findFilesBelow(const std::string& root,
                    const WalkChoice& choice,
                    std::vector<Application>& files,
                    std::vector<std::string>* notRead = nullptr);

// True for a reparse point that stands for another name (a symbolic link, a junction, a mount
// point) and for one whose tag was not reported (0); false for the other kinds, such as a cloud
// file placeholder, which hold their data in place.
bool isNameSurrogate(std::uint32_t reparseTag);

// The walk of `root` through `access`, appended to `applications`; the folders that could not be
// listed, all but a missing root, appended to `notRead` when it is given.
void walkRoot(const std::string& root,
              const FileSystemAccess& access,
              std::vector<Application>& applications,
              std::vector<std::string>* notRead = nullptr);

// walkRoot with the files kept chosen by `choice`.
void walkFolder(const std::string& root,
                const FileSystemAccess& access,
                const WalkChoice& choice,
                std::vector<Application>& files,
                std::vector<std::string>* notRead = nullptr);
