// The least any walk through the find functions can cost: lists FOLDER and every folder below
// it with FindFirstFileExW / FindNextFileW (the flags discovery uses) and counts the ".exe"
// names, with none of the walk's rules: no identities, no link checks, no text conversion.
// Prints "<programs> <seconds>". The benchmark sets it beside discovery.
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: listing_floor FOLDER\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::wstring> pending{std::wstring(L"\\\\?\\") + argv[1]};
    std::size_t programs = 0;
    while (!pending.empty()) {
        const std::wstring folder = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) {
            continue;
        }
        do {
            const std::size_t length = std::wcslen(data.cFileName);
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                if (std::wcscmp(data.cFileName, L".") != 0 &&
                    std::wcscmp(data.cFileName, L"..") != 0) {
                    pending.push_back(folder + L"\\" + data.cFileName);
                }
            } else if (length > 4 && _wcsicmp(data.cFileName + length - 4, L".exe") == 0) {
                ++programs;
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%zu %.3f\n", programs, took.count());
    return 0;
}
