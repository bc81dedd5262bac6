#include "discovery.h"

#include <filesystem>
#include <system_error>

#include "lower_string.h"

namespace fs = std::filesystem;

namespace {

const char* const kScanRoots[] = {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\Users"};

}  // namespace

void findApplicationsBelow(const std::string& root, std::vector<Application>& applications) {
    // Any error of the walk ends this root; what was found so far stays in the list. The library
    // can still throw (a name with an unpaired surrogate cannot become UTF-8, memory runs out).
    try {
        const fs::path rootPath = fs::u8path(root);
        std::error_code error;
        if (!fs::exists(rootPath, error)) {
            // A root whose status cannot be read at all is skipped like a missing one.
            return;
        }
        fs::recursive_directory_iterator walk(rootPath,
                                              fs::directory_options::skip_permission_denied, error);
        if (error) {
            return;
        }
        const fs::recursive_directory_iterator end;
        while (walk != end) {
            const fs::directory_entry& entry = *walk;
            // Uses the type the listing gave; a link or an entry without a type costs a status
            // query that follows links, so a link to a program counts and a dangling one not.
            const bool regular = entry.is_regular_file(error);
            if (error) {
                if (error != std::errc::no_such_file_or_directory) {
                    return;
                }
                error.clear();
            } else if (regular) {
                // The extension of ".exe" alone is empty: a leading dot starts no extension.
                const fs::path fileName = entry.path().filename();
                if (lowerString(fileName.extension().u8string()) == ".exe") {
                    applications.push_back(
                        Application{fileName.u8string(), entry.path().u8string()});
                }
            }
            walk.increment(error);
            if (error) {
                return;
            }
        }
    } catch (...) {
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
