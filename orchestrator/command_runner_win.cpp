#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "command_runner.h"
#include "win_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// The value of an environment variable; empty when it is unset.
std::wstring environmentValue(const wchar_t* name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD units =
            GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (units < buffer.size()) {
            return std::wstring(buffer.data(), units);
        }
        // Too small: the answer is the size needed, terminator included.
        buffer.resize(units);
    }
    return std::wstring();
}

std::wstring systemInterpreter() {
    wchar_t folder[MAX_PATH];
    const UINT units = GetSystemDirectoryW(folder, MAX_PATH);
    if (units == 0 || units >= MAX_PATH) {
        return std::wstring();
    }
    return std::wstring(folder, units) + L"\\cmd.exe";
}

// Starts `interpreter` on the shell line and waits for it. False when it cannot be started.
bool runInterpreter(const std::wstring& interpreter, const std::wstring& shellLine, DWORD& status) {
    // /d: no AutoRun command from the registry runs first, so none can print into the capture
    // or move the current directory. /c: run the line and end with its status.
    std::wstring commandLine = L"\"" + interpreter + L"\" /d /c " + shellLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // Handles are inherited as the runtime's system function has them inherited.
    if (!CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    const BOOL read = GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return read != 0;
}

}  // namespace

std::string runCommand(const std::string& commandLine) {
    std::wstring shellLine;
    if (!wideText(shellLineFor(commandLine), shellLine)) {
        return "ERROR";
    }
    DWORD status = 0;
    bool ran = false;
    for (const std::wstring& interpreter : {environmentValue(L"COMSPEC"), systemInterpreter()}) {
        if (!interpreter.empty() && runInterpreter(interpreter, shellLine, status)) {
            ran = true;
            break;
        }
    }
    if (!ran || status != 0) {
        return "ERROR";
    }
    std::ifstream capture(kCaptureFileName);
    if (!capture) {
        return "NO_RESULT";
    }
    std::ostringstream text;
    text << capture.rdbuf();
    capture.close();
    std::error_code ignored;
    std::filesystem::remove(kCaptureFileName, ignored);
    return text.str();
}
