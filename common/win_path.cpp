#include "win_path.h"

#include "ascii.h"
#include "text_pieces.h"

bool isPathSeparator(char c) {
    return c == '\\' || c == '/';
}

bool hasDrivePrefix(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0]);
}

std::size_t rootNameLength(const std::string& path) {
    if (hasDrivePrefix(path)) {
        return 2;
    }
    if (path.size() >= 3 && isPathSeparator(path[0]) && isPathSeparator(path[1]) &&
        !isPathSeparator(path[2])) {
        std::size_t end = 2;
        while (end < path.size() && !isPathSeparator(path[end])) {
            ++end;
        }
        return end;
    }
    return 0;
}

bool isAbsolutePath(const std::string& path) {
    const std::size_t rootName = rootNameLength(path);
    return rootName > 0 && rootName < path.size() && isPathSeparator(path[rootName]);
}

bool isPlainDrivePath(const std::string& path) {
    if (!hasDrivePrefix(path) || path.size() < 3 || path[2] != '\\' ||
        path.find('/') != std::string::npos) {
        return false;
    }
    return forEachPiece(path.substr(3), '\\', [](const std::string& segment) {
        return !segment.empty() && segment != "." && segment != "..";
    });
}

std::string parentFolder(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        return hasDrivePrefix(path) ? path.substr(0, 2) : ".";
    }
    // The separator right after "C:" or a leading one names the root: keep it.
    if (separator == rootNameLength(path) && (separator == 0 || hasDrivePrefix(path))) {
        return path.substr(0, separator + 1);
    }
    return path.substr(0, separator);
}
