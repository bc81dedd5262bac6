// title_watch LOG [detached] PROGRAM [ARGS...]: sets the console's title to "title before the
// scan", starts PROGRAM with the rest of its own command line, its standard handles inherited,
// and reads the console's title back every millisecond until it ends. LOG (UTF-8) then holds
// each title seen, in order, once per change, then "after: " and the title once it has ended.
// With "detached" the program starts without a console (DETACHED_PROCESS), as a service or a
// scheduled task without a window starts it. Ends with the program's exit status. Wine gives
// the watcher a console only when it is started on a terminal (the test runs it under
// `script`); without one, LOG says "no console".
#include <cstdio>
#include <string>
#include <vector>

#include "entry.h"
#include "win_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

std::string currentTitle() {
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD length = GetConsoleTitleW(buffer.data(), static_cast<DWORD>(buffer.size()));
    return narrowText(buffer.data(), length < buffer.size() ? length : 0);
}

// The command line after the first `skip` arguments, as the watcher was given it.
std::wstring restOfCommandLine(int skip) {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    for (int argument = 0; argument < skip && *line != L'\0'; ++argument) {
        while (*line == L' ' || *line == L'\t') {
            ++line;
        }
        for (; *line != L'\0'; ++line) {
            if (*line == L'"') {
                quoted = !quoted;
            } else if (!quoted && (*line == L' ' || *line == L'\t')) {
                break;
            }
        }
    }
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    return line;
}

}  // namespace

int runProgram(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: title_watch LOG [detached] PROGRAM [ARGS...]\n");
        return 2;
    }
    const bool detached = args[2] == "detached";
    std::wstring log;
    if (!wideText(args[1], log)) {
        return 2;
    }
    std::FILE* out = _wfopen(log.c_str(), L"wb");
    if (out == nullptr) {
        std::fprintf(stderr, "title_watch: cannot write %s\n", args[1].c_str());
        return 2;
    }
    if (!SetConsoleTitleW(L"title before the scan")) {
        std::fprintf(out, "no console: SetConsoleTitleW failed (%lu)\n", GetLastError());
    }
    std::wstring command = restOfCommandLine(detached ? 3 : 2);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Copies that the program inherits: the handles Wine gave the watcher for its redirected
    // files need not be inheritable, and a detached program has no console to reach them by.
    const auto inheritable = [](DWORD which) {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), GetCurrentProcess(), &copy, 0,
                        TRUE, DUPLICATE_SAME_ACCESS);
        return copy;
    };
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                        detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(out, "not started (%lu)\n", GetLastError());
        std::fclose(out);
        return 2;
    }
    std::string last;
    for (;;) {
        const std::string title = currentTitle();
        if (title != last) {
            std::fprintf(out, "%s\n", title.c_str());
            last = title;
        }
        if (WaitForSingleObject(process.hProcess, 1) != WAIT_TIMEOUT) {
            break;
        }
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    std::fprintf(out, "after: %s\n", currentTitle().c_str());
    std::fclose(out);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
