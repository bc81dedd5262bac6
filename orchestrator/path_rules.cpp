#include "path_rules.h"

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <system_error>

#include "lower_string.h"

namespace fs = std::filesystem;

namespace {

const char* const kProtectedPrefixes[] = {"c:\\windows\\", "c:\\boot\\", "c:\\efi\\"};

const char* const kComponentNames[] = {"kelvarotha.exe", "analyzer.exe", "card.exe",
                                       "dorsik.exe",     "travesk1.exe", "travesk2.exe",
                                       "travesk3.exe"};

}  // namespace

bool isProtectedOSPath(const std::string& path) {
    std::string normal;
    try {
        std::error_code error;
        const fs::path absolute = fs::absolute(fs::u8path(path), error);
        if (error || absolute.empty()) {
            return true;
        }
        normal = lowerString(absolute.lexically_normal().u8string());
    } catch (...) {
        // A path that is not valid UTF-8 cannot be resolved either.
        return true;
    }
    for (const char* prefix : kProtectedPrefixes) {
        if (normal.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool isKelvarothaComponent(const std::string& path) {
    std::size_t start = path.find_last_of("\\/");
    if (start == std::string::npos) {
        // "C:kelvarotha.exe" names a file in the drive's current directory.
        const bool drivePrefix =
            path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
        start = drivePrefix ? 2 : 0;
    } else {
        ++start;
    }
    const std::string name = lowerString(path.substr(start));
    for (const char* component : kComponentNames) {
        if (name == component) {
            return true;
        }
    }
    return false;
}
