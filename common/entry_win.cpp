#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "entry.h"

namespace {

std::string toUtf8(const wchar_t* text) {
    const int units = static_cast<int>(wcslen(text));
    if (units == 0) {
        return {};
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace

// The wide entry point gets the command line as UTF-16, so no argument is squeezed through
// the ANSI code page on the way in.
int wmain(int argc, wchar_t** argv) {
    // Text mode would turn each LF into CR LF; the reports end their lines with LF alone.
    _setmode(_fileno(stdout), _O_BINARY);
    try {
        std::vector<std::string> args;
        args.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            args.push_back(toUtf8(argv[i]));
        }
        return runProgram(args);
    } catch (...) {
        return 2;
    }
}
