#pragma once

#include <filesystem>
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

// A fresh empty folder below the temporary folder, named for the test and this process.
inline std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         (name + "_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(folder);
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
