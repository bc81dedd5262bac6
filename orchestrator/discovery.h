#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "application.h"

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

// One entry of a folder listing as the file system reports it.
struct ListedEntry {
    std::string name;  // WTF-8
    bool folder = false;
    bool reparsePoint = false;
    std::uint32_t reparseTag = 0;  // meaningful only for a reparse point; 0 when none was given
};

// Hands out the next entry of an open listing; false when none is left or the listing broke
// off. What the listing holds is released when the last copy is destroyed.
using NextEntry = std::function<bool(ListedEntry& entry)>;

// After NextEntry has returned false: true when the listing broke off rather than ended.
using BrokeOff = std::function<bool()>;

// An opened folder: its listing (empty when the folder cannot be listed; `missing` then tells
// that the folder does not exist), whether the listing broke off, and, when it could be read,
// its file index. The volume's serial
// number, the other half of its identity, costs more to read and is asked for only when the index
// matches a folder above it.
struct FolderListing {
    NextEntry next;
    BrokeOff brokeOff;  // may be empty: such a listing never breaks off
    bool missing = false;
    bool indexed = false;
    std::uint64_t fileIndex = 0;
    std::function<bool(std::uint32_t& volumeSerial)> readVolumeSerial;
};

// The file-system side of the walk; systemFileSystem (file_system.h) gives the machine's own.
struct FileSystemAccess {
    // Opens the listing of a folder, given by its WTF-8 path.
    std::function<FolderListing(const std::string& folder)> openFolder;
    // True when the path, links followed, is a regular file: a file link's target is a program
    // only when it exists and is no folder.
    std::function<bool(const std::string& path)> isRegularFileTarget;
};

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
