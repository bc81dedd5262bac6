#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "file_identity.h"

// The scan's questions to the file system of the machine it runs on. file_system_win.cpp asks
// Windows; elsewhere file_system_posix.cpp stands in, so that the portable logic builds and is
// tested natively: nothing can be listed, identified or resolved there, and every question
// gets its safe answer.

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
// its file index. The volume's serial number, the other half of its identity, costs more to
// read and is asked for only when the index matches a folder above it.
struct FolderListing {
    NextEntry next;
    BrokeOff brokeOff;  // may be empty: such a listing never breaks off
    bool missing = false;
    bool indexed = false;
    std::uint64_t fileIndex = 0;
    std::function<bool(std::uint32_t& volumeSerial)> readVolumeSerial;
};

// The file-system side of discovery's walk; systemFileSystem (below) gives the machine's own.
struct FileSystemAccess {
    // Opens the listing of a folder, given by its WTF-8 path.
    std::function<FolderListing(const std::string& folder)> openFolder;
    // True when the path, links followed, is a regular file: a file link's target is a program
    // only when it exists and is no folder.
    std::function<bool(const std::string& path)> isRegularFileTarget;
};

// The file system of the machine the scan runs on, as discovery's walk reads it.
FileSystemAccess systemFileSystem();

// True when `identity` now holds the identity of the file or folder at `path` (WTF-8), links
// followed. It opens the file with no access to its content and no sharing restriction, so a
// running program or a file that others hold open can be identified. False when the path
// cannot be opened; `identity` is then unchanged.
bool getFileIdentity(const std::string& path, FileIdentity& identity);

// True when `absolute` now holds `path` made absolute against the current directory and drive
// (GetFullPathNameW); false when it cannot be.
bool resolveRelativePath(const std::string& path, std::string& absolute);

// True when `folder` is, by file identity, the folder of the running program.
bool isScanFolder(const std::string& folder);

// True when `folder` now holds the folder of the running program, by text (GetModuleFileNameW,
// with a buffer that grows until the whole path fits).
bool scanProgramFolder(std::string& folder);
