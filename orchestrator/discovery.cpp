#include "discovery.h"

#include <cstddef>
#include <exception>
#include <set>
#include <utility>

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
    std::size_t pathLength = 0;
    bool identified = false;
    FileIdentity identity;
};

}  // namespace

bool isNameSurrogate(std::uint32_t reparseTag) {
    // Bit 29 of a reparse tag marks the kinds that stand for another name.
    constexpr std::uint32_t kNameSurrogateBit = 0x20000000;
    return reparseTag == 0 || (reparseTag & kNameSurrogateBit) != 0;
}

void walkRoot(const std::string& root,
              const FileSystemAccess& access,
              std::vector<Application>& applications) {
    // The open listings from the root down to the folder being read: the walk keeps its own
    // stack, so no depth of nesting can exhaust the thread's stack.
    std::vector<OpenFolder> open;
    // The identities of those folders: a folder met again below itself (a loop that no reparse
    // attribute announces) is not entered a second time.
    std::set<FileIdentity> onPath;
    std::string path = root;

    const auto enter = [&]() {
        FolderListing listing = access.openFolder(path);
        if (!listing.next) {
            // Denied, vanished, in use or anything else: the folder alone is passed over.
            return;
        }
        if (listing.identified && !onPath.insert(listing.identity).second) {
            return;
        }
        open.push_back(
            OpenFolder{std::move(listing.next), path.size(), listing.identified, listing.identity});
    };

    enter();
    while (!open.empty()) {
        ListedEntry entry;
        if (!open.back().next(entry)) {
            // The end of the listing, or a listing that broke off: either way the walk goes on
            // with the parent's next entry.
            if (open.back().identified) {
                onPath.erase(open.back().identity);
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
        if (!hasProgramExtension(entry.name)) {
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

void findApplicationsBelow(const std::string& root, std::vector<Application>& applications) {
    // Only running out of memory can end a root early; what was found stays in the list.
    try {
        walkRoot(root, systemFileSystem(), applications);
    } catch (const std::exception&) {
        return;
    }
}

std::vector<Application> findApplications() {
    std::vector<Application> applications;
    for (const char* root : kScanRoots) {
        findApplicationsBelow(root, applications);
    }
    return applications;
}
