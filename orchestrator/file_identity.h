#pragma once

#include <cstdint>

// What tells one file or folder from every other on the machine, however its path is spelled
// and whatever links lead to it: the volume's serial number and the file's index on it.
// getFileIdentity (file_system.h) reads it.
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
