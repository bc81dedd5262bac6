// Starts a program the way the launcher tests need and reports how it ended: with PATH set to
// an exact value or removed, from a chosen working directory, with a chosen command line.
//   KELV_RUN_CMDLINE   the command line (required)
//   KELV_RUN_CWD       the working directory (default: the runner's)
//   KELV_RUN_PATH      PATH for the program; "<unset>" removes it
//   KELV_RUN_PATH_LENGTH  pad KELV_RUN_PATH with a last entry to exactly this many units
//   KELV_RUN_TIMEOUT_MS   how long to wait before giving up (default 20000)
// Prints "exit=N" and ends with N, or prints "timeout" and ends with 124.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "utf8_win.h"

int wmain() {
    _setmode(_fileno(stdout), _O_BINARY);
    std::wstring commandLine;
    if (!readVariable(L"KELV_RUN_CMDLINE", commandLine) || commandLine.empty()) {
        std::puts("KELV_RUN_CMDLINE is not set");
        return 125;
    }
    std::wstring directory;
    const bool hasDirectory = readVariable(L"KELV_RUN_CWD", directory) && !directory.empty();

    std::wstring pathValue;
    if (readVariable(L"KELV_RUN_PATH", pathValue)) {
        std::wstring padTo;
        if (readVariable(L"KELV_RUN_PATH_LENGTH", padTo) && !padTo.empty()) {
            const std::size_t length = std::stoul(padTo);
            pathValue += L";";
            if (pathValue.size() < length) {
                pathValue.append(length - pathValue.size(), L'x');
            }
        }
        const BOOL ok = pathValue == L"<unset>"
                            ? SetEnvironmentVariableW(L"PATH", nullptr)
                            : SetEnvironmentVariableW(L"PATH", pathValue.c_str());
        if (!ok) {
            std::printf("cannot set PATH (%lu units)\n",
                        static_cast<unsigned long>(pathValue.size()));
            return 125;
        }
    }
    DWORD timeout = 20000;
    std::wstring timeoutText;
    if (readVariable(L"KELV_RUN_TIMEOUT_MS", timeoutText) && !timeoutText.empty()) {
        timeout = static_cast<DWORD>(std::stoul(timeoutText));
    }

    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        hasDirectory ? directory.c_str() : nullptr, &startup, &process)) {
        std::printf("cannot start: error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 125;
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, timeout) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 124);
        CloseHandle(process.hProcess);
        std::puts("timeout");
        return 124;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    std::printf("exit=%lu\n", static_cast<unsigned long>(code));
    return static_cast<int>(code);
}
