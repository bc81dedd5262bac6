#include "python_trust.h"

#include <cstddef>

#include "ascii.h"
#include "win_path.h"

namespace {

bool isTrusted(const std::string& sid) {
    return sid == kSidSystem || sid == kSidAdministrators || sid == kSidTrustedInstaller;
}

// Rights that let a trustee change what the object means for the program started from it.
std::uint32_t changingRights(ObjectRole role) {
    using namespace file_rights;
    const std::uint32_t always = kWriteDac | kWriteOwner | kGenericAll | kMaximumAllowed;
    switch (role) {
        case ObjectRole::Program:
            return always | kWriteData | kAppendData | kDelete | kGenericWrite;
        case ObjectRole::HoldingFolder:
            return always | kWriteData | kAppendData | kDeleteChild | kDelete | kGenericWrite;
        case ObjectRole::UpperFolder:
            return always | kDeleteChild | kDelete;
    }
    return always;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The length of the root part of `path` ("C:\", "\\?\C:\", "\\server\share\",
// "\\?\UNC\server\share\"); 0 when there is none.
std::size_t rootLength(const std::string& path) {
    std::size_t start = 0;
    bool share = false;
    if (startsWith(path, "\\\\?\\UNC\\")) {
        start = 8;
        share = true;
    } else if (startsWith(path, "\\\\?\\")) {
        start = 4;
    } else if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
        start = 2;
        share = true;
    }
    if (!share) {
        if (path.size() >= start + 3 && isAsciiLetter(path[start]) && path[start + 1] == ':' &&
            isPathSeparator(path[start + 2])) {
            return start + 3;
        }
        return 0;
    }
    // Server and share: two names, each ended by a separator.
    std::size_t position = start;
    for (int part = 0; part < 2; ++part) {
        const std::size_t end = path.find_first_of("\\/", position);
        if (end == std::string::npos || end == position) {
            return 0;
        }
        position = end + 1;
    }
    return position;
}

}  // namespace

bool changeableByNonAdministrator(const ObjectSecurity& security, ObjectRole role) {
    if (!security.read || !isTrusted(security.owner) || !security.hasDacl) {
        return true;
    }
    const std::uint32_t rights = changingRights(role);
    for (const AccessEntry& entry : security.entries) {
        if (!entry.allows || entry.inheritOnly || (entry.mask & rights) == 0) {
            continue;
        }
        if (isTrusted(entry.sid) || entry.sid == kSidCreatorOwner ||
            entry.sid == kSidCreatorGroup || entry.sid == kSidOwnerRights) {
            continue;
        }
        return true;
    }
    return false;
}

std::vector<std::string> foldersAbove(const std::string& path) {
    std::vector<std::string> folders;
    const std::size_t root = rootLength(path);
    if (root == 0) {
        return folders;
    }
    std::string rest = path;
    while (rest.size() > root) {
        // Drop the last name and the separators before it.
        std::size_t end = rest.size();
        while (end > root && isPathSeparator(rest[end - 1])) {
            --end;
        }
        while (end > root && !isPathSeparator(rest[end - 1])) {
            --end;
        }
        while (end > root && isPathSeparator(rest[end - 1])) {
            --end;
        }
        rest.resize(end);
        folders.push_back(rest);
    }
    return folders;
}

std::string firstChangeable(const std::vector<CheckedObject>& objects) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const ObjectRole role = i == 0   ? ObjectRole::Program
                                : i == 1 ? ObjectRole::HoldingFolder
                                         : ObjectRole::UpperFolder;
        if (changeableByNonAdministrator(objects[i].security, role)) {
            return objects[i].path;
        }
    }
    return std::string();
}

bool hasAdministratorRights(const TokenFacts& token) {
    if (!token.known || token.elevated || token.system) {
        return true;
    }
    switch (token.type) {
        case ElevationType::Full:
            return true;
        case ElevationType::Limited:
            return false;
        case ElevationType::Default:
            return token.administratorsEnabled;
    }
    return true;
}
