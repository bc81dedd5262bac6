#include "discovery.h"

#include <cstddef>
#include <exception>
#include <map>
#include <utility>

#include "file_system.h"
#include "lower_string.h"

namespace {

const char* const kScanRoots[] = {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\Users"};

// The extension runs from the last "." to the end; a name whose only "." is its first
// character (".exe") has none.
bool hasProgramExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    return lowerString(name.substr(dot)) == ".exe";
}

// A folder whose listing is being read, with the length of its path in the walk's path text.
struct OpenFolder {
    NextEntry next;
    BrokeOff brokeOff;
    std::size_t pathLength = 0;
    bool indexed = false;
    std::uint64_t fileIndex = 0;
    std::function<bool(std::uint32_t& volumeSerial)> readVolumeSerial;
    // The volume serial number once read: 0 not yet asked, 1 read, 2 unreadable.
    int volumeState = 0;
    std::uint32_t volumeSerial = 0;
};

bool volumeOf(OpenFolder& folder, std::uint32_t& serial) {
    if (folder.volumeState == 0) {
        const bool read = folder.readVolumeSerial && folder.readVolumeSerial(folder.volumeSerial);
        folder.volumeState = read ? 1 : 2;
    }
    serial = folder.volumeSerial;
    return folder.volumeState == 1;
}

// True when `folder` has the identity of one of the open folders: the same file index and the
// same volume. When a volume cannot be read, the same index alone counts: a loop is worse than
// a folder passed over.
bool isOnPath(OpenFolder& folder, std::vector<OpenFolder>& open) {
    for (OpenFolder& above : open) {
        if (!above.indexed || above.fileIndex != folder.fileIndex) {
            continue;
        }
        std::uint32_t mine = 0;
        std::uint32_t theirs = 0;
        if (!volumeOf(folder, mine) || !volumeOf(above, theirs) || mine == theirs) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isNameSurrogate(std::uint32_t reparseTag) {
    // Bit 29 of a reparse tag marks the kinds that stand for another name.
    constexpr std::uint32_t kNameSurrogateBit = 0x20000000;
    return reparseTag == 0 || (reparseTag & kNameSurrogateBit) != 0;
}

void walkRoot(const std::string& root,
              const FileSystemAccess& access,
              std::vector<Application>& applications,
              std::vector<std::string>* notRead) {
    walkFolder(root, access, WalkChoice{hasProgramExtension, {}}, applications, notRead);
}

void walkFolder(const std::string& root,
                const FileSystemAccess& access,
                const WalkChoice& choice,
                std::vector<Application>& applications,
                std::vector<std::string>* notRead) {
    // The open listings from the root down to the folder being read: the walk keeps its own
    // stack, so no depth of nesting can exhaust the thread's stack.
    std::vector<OpenFolder> open;
    // How many of those folders have each file index: a folder met again below itself (a loop
    // that no reparse attribute announces) is not entered a second time. Only a shared index
    // costs a look at the volumes.
    std::map<std::uint64_t, std::size_t> indexesOnPath;
    std::string path = root;

    const auto enter = [&]() {
        FolderListing listing = access.openFolder(path);
        if (!listing.next) {
            // Denied, vanished, in use or anything else: the folder alone is passed over, and
            // named unless it is a root that does not exist.
            if (notRead != nullptr && !(open.empty() && listing.missing)) {
                notRead->push_back(path);
            }
            return;
        }
        OpenFolder folder{std::move(listing.next),
                          std::move(listing.brokeOff),
                          path.size(),
                          listing.indexed,
                          listing.fileIndex,
                          std::move(listing.readVolumeSerial),
                          0,
                          0};
        if (folder.indexed) {
            if (indexesOnPath.count(folder.fileIndex) > 0 && isOnPath(folder, open)) {
                return;
            }
            ++indexesOnPath[folder.fileIndex];
        }
        open.push_back(std::move(folder));
    };

    enter();
    while (!open.empty()) {
        ListedEntry entry;
        if (!open.back().next(entry)) {
            // The end of the listing, or a listing that broke off (named): either way the walk
            // goes on with the parent's next entry.
            if (notRead != nullptr && open.back().brokeOff && open.back().brokeOff()) {
                notRead->push_back(path.substr(0, open.back().pathLength));
            }
            if (open.back().indexed) {
                const auto found = indexesOnPath.find(open.back().fileIndex);
                if (found != indexesOnPath.end() && --found->second == 0) {
                    indexesOnPath.erase(found);
                }
            }
            open.pop_back();
            continue;
        }
        if (entry.name.empty() || entry.name == "." || entry.name == "..") {
            continue;
        }
        path.resize(open.back().pathLength);
        path += '\\';
        path += entry.name;
        if (entry.folder) {
            // A link to a folder would lead out of the roots, to a tree walked already or into
            // a loop. Other reparse folders (cloud placeholders) hold their contents in place.
            if (!(entry.reparsePoint && isNameSurrogate(entry.reparseTag))) {
                enter();
            }
            continue;
        }
        if (choice.onFileListed) {
            choice.onFileListed();
        }
        if (!choice.wanted(entry.name)) {
            continue;
        }
        // The listing gives the type of everything but a file link, whose target decides.
        if (entry.reparsePoint && isNameSurrogate(entry.reparseTag) &&
            !access.isRegularFileTarget(path)) {
            continue;
        }
        applications.push_back(Application{entry.name, path});
    }
}

void findFilesBelow(const std::string& root,
                    const WalkChoice& choice,
                    std::vector<Application>& files,
                    std::vector<std::string>* notRead) {
    // Only running out of memory can end a root early; what was found stays in the list.
    try {
        walkFolder(root, systemFileSystem(), choice, files, notRead);
    } catch (const std::exception&) {
        return;
    }
}

void findApplicationsBelow(const std::string& root,
                           std::vector<Application>& applications,
                           std::vector<std::string>* notRead) {
    findFilesBelow(root, WalkChoice{hasProgramExtension, {}}, applications, notRead);
}

std::vector<Application> findApplications(std::vector<std::string>* notRead,
                                          const std::function<void()>& onFileListed) {
    std::vector<Application> applications;
    for (const char* root : kScanRoots) {
        findFilesBelow(root, WalkChoice{hasProgramExtension, onFileListed}, applications, notRead);
    }
    return applications;
}
