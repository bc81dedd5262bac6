#include "path_rules.h"

#include <cstddef>
#include <vector>

#include "check_table.h"
#include "file_system.h"
#include "lower_string.h"
#include "win_path.h"

namespace {

const char* const kProtectedPrefixes[] = {"c:\\windows\\", "c:\\boot\\", "c:\\efi\\"};

std::size_t fileNameStart(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) {
        return separator + 1;
    }
    // "C:kelvarotha.exe" names a file in the drive's current directory.
    return hasDrivePrefix(path) ? 2 : 0;
}

}  // namespace

std::string normalWindowsPath(const std::string& path) {
    std::string rootName = path.substr(0, rootNameLength(path));
    for (char& c : rootName) {
        if (c == '/') {
            c = '\\';
        }
    }
    std::size_t at = rootName.size();
    const bool rootDirectory = at < path.size() && isPathSeparator(path[at]);
    std::vector<std::string> names;
    // Whether the normal form ends with a separator: after a trailing separator, a "." or a
    // ".." that took its name away, but not after a name or a kept "..".
    bool trailingSeparator = false;
    while (at < path.size()) {
        while (at < path.size() && isPathSeparator(path[at])) {
            ++at;
        }
        if (at >= path.size()) {
            break;
        }
        std::size_t end = at;
        while (end < path.size() && !isPathSeparator(path[end])) {
            ++end;
        }
        const std::string name = path.substr(at, end - at);
        const bool followedBySeparator = end < path.size();
        at = end;
        if (name == ".") {
            trailingSeparator = !names.empty() || rootDirectory || followedBySeparator;
            continue;
        }
        if (name == "..") {
            if (!names.empty() && names.back() != "..") {
                names.pop_back();
                trailingSeparator = !names.empty() || rootDirectory;
                continue;
            }
            if (rootDirectory) {
                trailingSeparator = false;
                continue;
            }
            names.push_back(name);
            trailingSeparator = false;
            continue;
        }
        names.push_back(name);
        trailingSeparator = followedBySeparator;
    }
    std::string normal = rootName;
    if (rootDirectory) {
        normal += '\\';
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            normal += '\\';
        }
        normal += names[i];
    }
    if (trailingSeparator && !names.empty()) {
        normal += '\\';
    }
    if (normal.empty()) {
        normal = ".";
    }
    return normal;
}

bool isProtectedOSPath(const std::string& path) {
    std::string absolute;
    if (isAbsolutePath(path)) {
        absolute = path;
    } else if (path.empty() || !resolveRelativePath(path, absolute) || absolute.empty()) {
        return true;
    }
    const std::string normal = lowerString(normalWindowsPath(absolute));
    for (const char* prefix : kProtectedPrefixes) {
        if (normal.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool hasComponentName(const std::string& path) {
    // Every program of the check table, the deciding tool and the scanner itself.
    const std::string name = lowerString(path.substr(fileNameStart(path)));
    if (name == kScannerProgram || name == kDecidingProgram) {
        return true;
    }
    for (const Check& check : kChecks) {
        if (name == lowerString(check.program)) {
            return true;
        }
    }
    return false;
}

bool isKelvarothaComponentIn(const std::string& path,
                             const std::function<bool(const std::string& folder)>& isScanFolder) {
    return hasComponentName(path) && isScanFolder(parentFolder(path));
}

bool isKelvarothaComponent(const std::string& path) {
    return isKelvarothaComponentIn(path, isScanFolder);
}
