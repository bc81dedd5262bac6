#pragma once

#include <filesystem>
#include <functional>
#include <string>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The stand-in tool is built into the same folder as the test programs.
inline std::filesystem::path standInTool() {
    wchar_t buffer[MAX_PATH];
    const DWORD units = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, units)).parent_path() / L"stand_in_tool.exe";
}

// Removes the folder `folder` and everything in it, however long the paths below it get: the
// C++ library's walk gives up past MAX_PATH, so this one goes through \\?\ paths. A linked
// folder inside is removed as a link, never entered.
inline void removeTree(const std::filesystem::path& folder) {
    const std::function<void(const std::wstring&)> remove = [&](const std::wstring& extended) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((extended + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                const std::wstring path = extended + L"\\" + name;
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                    if (!RemoveDirectoryW(path.c_str())) {
                        DeleteFileW(path.c_str());
                    }
                } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    remove(path);
                } else {
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryW(extended.c_str());
    };
    remove(L"\\\\?\\" + std::filesystem::absolute(folder).wstring());
}

// A fresh empty folder below the temporary folder, named for the test and this process. Process
// ids come round again (under Wine the first test process of a new server is always the same
// id), so whatever an earlier run left there goes first.
inline std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         (name + "_" + std::to_string(GetCurrentProcessId()));
    removeTree(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Switches the current folder for the lifetime of the object.
struct CurrentFolder {
    explicit CurrentFolder(const std::filesystem::path& folder)
        : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolder() {
        std::filesystem::current_path(previous);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    std::filesystem::path previous;
};
