#include <filesystem>
#include <system_error>

#include "lower_string.h"
#include "process_lookup.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

namespace fs = std::filesystem;

namespace {

// The lower-cased UTF-8 form of the path as far as it exists resolved on disk; when that cannot
// be computed, the absolute path normalised by text alone.
std::string targetKey(const std::string& path) {
    try {
        const fs::path target = fs::u8path(path);
        std::error_code error;
        fs::path resolved = fs::weakly_canonical(target, error);
        if (error) {
            error.clear();
            resolved = fs::absolute(target, error).lexically_normal();
        }
        return lowerString(resolved.u8string());
    } catch (...) {
        return lowerString(path);
    }
}

}  // namespace

bool getProcessPath(std::uint32_t processId, std::string& path) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return false;
    }
    wchar_t buffer[MAX_PATH];
    DWORD units = MAX_PATH;
    const BOOL read = QueryFullProcessImageNameW(process, 0, buffer, &units);
    CloseHandle(process);
    if (!read) {
        return false;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(units), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes <= 0) {
        return false;
    }
    std::string converted(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(units), converted.data(), bytes,
                        nullptr, nullptr);
    path = converted;
    return true;
}

bool findExactRunningProcess(const std::string& path, std::uint32_t& processId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    if (!Process32First(snapshot, &entry)) {
        CloseHandle(snapshot);
        return false;
    }
    const std::string key = targetKey(path);
    do {
        std::string imagePath;
        if (!getProcessPath(entry.th32ProcessID, imagePath)) {
            continue;
        }
        if (lowerString(imagePath) == key) {
            processId = entry.th32ProcessID;
            CloseHandle(snapshot);
            return true;
        }
    } while (Process32Next(snapshot, &entry));
    CloseHandle(snapshot);
    return false;
}
