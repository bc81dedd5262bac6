#include <string>

#include "command_line.h"
#include "python_finder.h"
#include "win_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

bool isFile(const std::string& path) {
    std::wstring wide;
    if (!widePath(path, wide)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string findPython() {
    return findOnPath("python", environmentValue(L"PATH"), environmentValue(L"PATHEXT"), isFile);
}
