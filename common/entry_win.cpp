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
#include "win_text.h"

// The wide entry point gets the command line as UTF-16, so no argument is squeezed through
// the ANSI code page on the way in. Arguments become WTF-8: a file name with a lone surrogate
// (legal on Windows) keeps it, and the file opens under its very name.
int wmain(int argc, wchar_t** argv) {
    restrictDllSearch();
    // Text mode would turn each LF into CR LF; the reports end their lines with LF alone.
    _setmode(_fileno(stdout), _O_BINARY);
    try {
        std::vector<std::string> args;
        args.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            args.push_back(narrowText(argv[i], wcslen(argv[i])));
        }
        return runProgram(args);
    } catch (...) {
        return 2;
    }
}
