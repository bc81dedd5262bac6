// Builds the scan's logic without Windows' file-system calls: nothing can be listed or
// identified, and no relative path resolved, so every such question gets its safe answer.
#include "file_system.h"

FileSystemAccess systemFileSystem() {
    return FileSystemAccess{[](const std::string&) { return FolderListing{}; },
                            [](const std::string&) { return false; }};
}

bool getFileIdentity(const std::string&, FileIdentity&) {
    return false;
}

bool resolveRelativePath(const std::string&, std::string&) {
    return false;
}

bool isScanFolder(const std::string&) {
    return false;
}

bool scanProgramFolder(std::string&) {
    return false;
}
