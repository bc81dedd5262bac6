#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "file_stream.h"

bool openInputFile(const std::string& path, ReadPattern pattern, InputFile& file) {
    resetInputFile(file);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    // A directory opens too; a FIFO or a device has no length to read to.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        ::close(fd);
        return false;
    }
    if (pattern == ReadPattern::Sequential) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    file.handle = fd;
    file.size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool readOnce(std::intptr_t handle,
              std::uint64_t offset,
              std::uint8_t* out,
              std::size_t count,
              std::size_t& got) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    // One call moves at most about 2 GiB on Linux; ask for no more than a signed size holds.
    const std::size_t ask =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::numeric_limits<int>::max()));
    for (;;) {
        const ssize_t n = ::pread(static_cast<int>(handle), out, ask, static_cast<off_t>(offset));
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool storedRangeOnce(std::intptr_t handle,
                     std::uint64_t offset,
                     std::uint64_t size,
                     std::uint64_t& start,
                     std::uint64_t& end) {
    start = offset;
    end = size;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return true;
    }
    const int fd = static_cast<int>(handle);
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
        // ENXIO: nothing stored from `offset` on. Any other error: the file system cannot tell.
        return errno != ENXIO;
    }
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    start = static_cast<std::uint64_t>(data);
    end = hole < 0 ? size : static_cast<std::uint64_t>(hole);
    return true;
}

void closeInputHandle(std::intptr_t handle) {
    ::close(static_cast<int>(handle));
}
