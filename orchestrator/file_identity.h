#pragma once

#include <cstdint>
#include <string>

// What tells one file or folder from every other on the machine, however its path is spelled
// and whatever links lead to it: the volume's serial number and the file's index on it.
struct FileIdentity {
    std::uint32_t volumeSerial = 0;
    std::uint64_t fileIndex = 0;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volumeSerial == b.volumeSerial && a.fileIndex == b.fileIndex;
}

inline bool operator<(const FileIdentity& a, const FileIdentity& b) {
    return a.volumeSerial != b.volumeSerial ? a.volumeSerial < b.volumeSerial
                                            : a.fileIndex < b.fileIndex;
}

// True when `identity` now holds the identity of the file or folder at `path` (WTF-8), links
// followed. It opens the file with no access to its content and no sharing restriction, so a
// running program or a file that others hold open can be identified. False when the path
// cannot be opened; `identity` is then unchanged.
bool getFileIdentity(const std::string& path, FileIdentity& identity);
