#pragma once

#include <string>

#include "discovery.h"
#include "file_identity.h"

// The scan's questions to the file system of the machine it runs on. file_system_win.cpp asks
// Windows; elsewhere file_system_posix.cpp stands in, so that the portable logic builds and is
// tested natively: nothing can be listed, identified or resolved there, and every question
// gets its safe answer.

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
