#include <cstddef>
#include <string>

#include "text_pieces.h"
#include "win_text.h"
#include "wtf8.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

namespace {

bool isPlainDrivePath(const std::wstring& path) {
    const bool drive =
        path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    if (!drive || path.find(L'/') != std::wstring::npos) {
        return false;
    }
    return forEachPiece(path.substr(3), L'\\', [](const std::wstring& segment) {
        return !segment.empty() && segment != L"." && segment != L"..";
    });
}

}  // namespace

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
    if (isPlainDrivePath(wide)) {
        wide.insert(0, L"\\\\?\\");
    }
    return true;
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
