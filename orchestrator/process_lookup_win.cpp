#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "file_system.h"
#include "process_lookup.h"
#include "win_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

namespace {

// The longest path Windows can hand out, in UTF-16 units with the terminator.
constexpr DWORD kLongestPath = 32768;

// The Win32 form of the process's image path, read into a buffer that grows to the longest
// path Windows has.
bool imagePath(std::uint32_t processId, std::wstring& path) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return false;
    }
    bool read = false;
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD units = static_cast<DWORD>(buffer.size());
        if (QueryFullProcessImageNameW(process, 0, buffer.data(), &units)) {
            path.assign(buffer.data(), units);
            read = true;
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kLongestPath) {
            break;
        }
        buffer.resize(std::min<std::size_t>(buffer.size() * 4, kLongestPath));
    }
    CloseHandle(process);
    return read;
}

bool imageIdentity(std::uint32_t processId, FileIdentity& identity) {
    std::wstring path;
    return imagePath(processId, path) &&
           getFileIdentity(narrowText(path.data(), path.size()), identity);
}

}  // namespace

bool getProcessPath(std::uint32_t processId, std::string& path) {
    std::wstring wide;
    if (!imagePath(processId, wide)) {
        return false;
    }
    path = narrowText(wide.data(), wide.size());
    return true;
}

bool findExactRunningProcess(const std::string& path, std::uint32_t& processId) {
    FileIdentity target;
    if (!getFileIdentity(path, target)) {
        return false;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<std::uint32_t> processIds;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        processIds.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return findProcessWithImage(target, processIds, imageIdentity, processId);
}
