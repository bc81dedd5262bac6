#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <string>

#include "file_stream.h"
#include "win_text.h"

namespace {

HANDLE asHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

bool openInputFile(const std::string& path, ReadPattern pattern, InputFile& file) {
    resetInputFile(file);
    std::wstring wide;
    if (path.empty() || !widePath(path, wide) || wide.find(L'\0') != std::wstring::npos) {
        return false;
    }
    // Others may go on reading and writing the file while it is scanned, as with the C
    // runtime's fopen. Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL |
        (pattern == ReadPattern::Sequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_FLAG_RANDOM_ACCESS);
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A named pipe, console or device has no length to read to.
    LARGE_INTEGER size{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(h, &size) ||
        size.QuadPart < 0) {
        CloseHandle(h);
        return false;
    }
    file.handle = reinterpret_cast<std::intptr_t>(h);
    file.size = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool readOnce(std::intptr_t handle,
              std::uint64_t offset,
              std::uint8_t* out,
              std::size_t count,
              std::size_t& got) {
    // ReadFile takes a 32-bit count; the offset travels in the OVERLAPPED record, which a
    // handle opened for synchronous access honours as the position of this read.
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(count, 0x40000000));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(asHandle(handle), out, ask, &n, &at)) {
        // Reading at or past the end of the file on a synchronous handle with an offset.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            got = 0;
            return true;
        }
        return false;
    }
    got = n;
    return true;
}

bool storedRangeOnce(std::intptr_t handle,
                     std::uint64_t offset,
                     std::uint64_t size,
                     std::uint64_t& start,
                     std::uint64_t& end) {
    start = offset;
    end = size;
    // NTFS and ReFS list the allocated ranges of a file, sparse or not; a range the list leaves
    // out is unallocated and reads as zeros. One range is asked for: with more to come the
    // call fails with ERROR_MORE_DATA and still fills the first.
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
    query.Length.QuadPart = static_cast<LONGLONG>(size - offset);
    FILE_ALLOCATED_RANGE_BUFFER first{};
    DWORD returned = 0;
    if (!DeviceIoControl(asHandle(handle), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query,
                         &first, sizeof first, &returned, nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
        // FAT, a network share or another file system that does not answer: all of it is data.
        return true;
    }
    if (returned < sizeof first) {
        return false;
    }
    start = static_cast<std::uint64_t>(first.FileOffset.QuadPart);
    end = start + static_cast<std::uint64_t>(first.Length.QuadPart);
    return true;
}

void closeInputHandle(std::intptr_t handle) {
    CloseHandle(asHandle(handle));
}
