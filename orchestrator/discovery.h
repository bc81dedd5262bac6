#pragma once

#include <cstdint>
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
std::vector<Application> findApplications(std::vector<std::string>* notRead = nullptr);

// The same walk below one root, appended to `applications` (and `notRead`); `root` is the WTF-8
// text that begins every path found.
void findApplicationsBelow(const std::string& root,
                           std::vector<Application>& applications,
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
