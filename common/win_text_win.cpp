#include <cstddef>
#include <string>
#include <vector>

#include "win_path.h"
#include "win_text.h"
#include "wtf8.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

bool wideText(const std::string& text, std::wstring& wide) {
    std::u16string units;
    if (!utf16FromWtf8(text, units)) {
        return false;
    }
    wide.assign(units.begin(), units.end());
    return true;
}

std::string narrowText(const wchar_t* units, std::size_t length) {
    return wtf8FromUtf16(std::u16string(units, units + length));
}

bool widePath(const std::string& path, std::wstring& wide) {
    if (!wideText(path, wide)) {
        return false;
    }
    // The test reads ASCII bytes only, which WTF-8 and UTF-16 hold alike.
    if (isPlainDrivePath(path)) {
        wide.insert(0, L"\\\\?\\");
    }
    return true;
}

std::string environmentValue(const wchar_t* name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD units =
            GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (units < buffer.size()) {
            return narrowText(buffer.data(), units);
        }
        // Too small: the answer is the size needed, terminator included.
        buffer.resize(units);
    }
    return std::string();
}

void restrictDllSearch() {
    using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    const auto call = reinterpret_cast<SetDefaultDllDirectoriesCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (call != nullptr) {
        call(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

void* loadSystemLibrary(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr) {
        return module;
    }
    wchar_t folder[MAX_PATH];
    const UINT units = GetSystemDirectoryW(folder, MAX_PATH);
    if (units == 0 || units >= MAX_PATH) {
        return nullptr;
    }
    const std::wstring path = std::wstring(folder, units) + L"\\" + name;
    // LOAD_WITH_ALTERED_SEARCH_PATH: the DLL's own imports are searched from its folder first.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
