#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "file_hold.h"
#include "win_text.h"

namespace {

std::uint64_t ticks(const LARGE_INTEGER& time) {
    return static_cast<std::uint64_t>(time.QuadPart);
}

// Identity and size from the handle's file information, both times from its basic
// information (the change time is only there).
bool stateOf(HANDLE file, FileState& state) {
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    state.identity.volumeSerial = information.dwVolumeSerialNumber;
    state.identity.fileIndex = (std::uint64_t{information.nFileIndexHigh} << 32) |
                               std::uint64_t{information.nFileIndexLow};
    state.size =
        (std::uint64_t{information.nFileSizeHigh} << 32) | std::uint64_t{information.nFileSizeLow};
    state.lastWrite = ticks(basic.LastWriteTime);
    state.change = ticks(basic.ChangeTime);
    return true;
}

}  // namespace

HeldFile::~HeldFile() {
    if (handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
}

bool readFileState(const std::string& path, FileState& state) {
    std::wstring wide;
    if (path.empty() || !widePath(path, wide)) {
        return false;
    }
    // Attributes only: an open without read, write, execute or delete access takes part in no
    // sharing check, so neither the hold nor a running program's image refuses it.
    const HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool read = stateOf(file, state);
    CloseHandle(file);
    return read;
}

bool holdFile(const std::string& path, HeldFile& held) {
    std::wstring wide;
    if (path.empty() || !widePath(path, wide)) {
        return false;
    }
    // Read access, so that the sharing mode counts: every later open that asks to write,
    // append or delete (a rename asks for delete) fails with a sharing violation until the
    // handle is closed, and so does this open while someone holds such access. A running
    // program's image is open for reading and execution with reading shared: no conflict.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        held.known = readFileState(path, held.before);
        return false;
    }
    if (!stateOf(file, held.before)) {
        CloseHandle(file);
        held.known = readFileState(path, held.before);
        return false;
    }
    held.handle = reinterpret_cast<std::intptr_t>(file);
    held.known = true;
    return true;
}
