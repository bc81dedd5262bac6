// Other systems have no sharing modes: nothing is held, and the file's state is compared
// before the first tool and after the deciding tool (device and inode, size, modification and
// status-change times), so the pipeline's decision is tested natively on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_hold.h"

namespace {

std::uint64_t nanoseconds(const timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace

HeldFile::~HeldFile() = default;

bool readFileState(const std::string& path, FileState& state) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    state.identity.volumeSerial = static_cast<std::uint32_t>(info.st_dev);
    state.identity.fileIndex = static_cast<std::uint64_t>(info.st_ino);
    state.size = static_cast<std::uint64_t>(info.st_size);
    state.lastWrite = nanoseconds(info.st_mtim);
    state.change = nanoseconds(info.st_ctim);
    return true;
}

bool holdFile(const std::string& path, HeldFile& held) {
    held.known = readFileState(path, held.before);
    return false;
}
