#include <string>
#include <vector>

#include "command_line.h"
#include "command_runner.h"
#include "win_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// cmd.exe in the system folder. COMSPEC is not read: any process of the user can set it (in
// HKCU\Environment), and an elevated scan would inherit it.
bool systemInterpreter(std::string& interpreter) {
    std::vector<wchar_t> folder(MAX_PATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const UINT units = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (units == 0) {
            return false;
        }
        if (units < folder.size()) {
            interpreter = narrowText(folder.data(), units) + "\\cmd.exe";
            return true;
        }
        // Too small: the answer is the size needed, terminator included.
        folder.resize(units);
    }
    return false;
}

// Owns a handle until it goes out of scope.
struct OwnedHandle {
    HANDLE handle = nullptr;
    OwnedHandle() = default;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        close();
    }
    void close() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        handle = nullptr;
    }
};

// Starts the interpreter with `output` as its standard output and error and NUL as its input,
// inheriting those two handles and no other. False when it cannot be started.
bool startInterpreter(const std::wstring& interpreter,
                      std::wstring& commandLine,
                      HANDLE output,
                      HANDLE input,
                      PROCESS_INFORMATION& process) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (size == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return false;
    }
    HANDLE inherited[] = {output, input};
    bool started = false;
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr)) {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = output;
        startup.lpAttributeList = attributes;
        started = CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &startup.StartupInfo, &process) != 0;
    }
    DeleteProcThreadAttributeList(attributes);
    return started;
}

// Reads the pipe until every writer has closed it. False on a read error other than its end.
bool readToEnd(HANDLE pipe, std::string& text) {
    char buffer[16384];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) {
            return GetLastError() == ERROR_BROKEN_PIPE;
        }
        text.append(buffer, read);
    }
}

// CR LF becomes LF; a CR alone stays.
std::string withLineFeeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string runCommand(const std::string& commandLine) {
    // The tools are named by full path; this also keeps the interpreter from looking in the
    // current folder for any program a tool starts by bare name.
    SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
    std::string interpreter;
    std::wstring wideInterpreter;
    std::wstring wideLine;
    if (!systemInterpreter(interpreter) || !wideText(interpreter, wideInterpreter) ||
        !wideText(interpreterCommandLine(interpreter, commandLine), wideLine)) {
        return "ERROR";
    }
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    OwnedHandle readEnd;
    OwnedHandle writeEnd;
    if (!CreatePipe(&readEnd.handle, &writeEnd.handle, &inheritable, 0) ||
        !SetHandleInformation(readEnd.handle, HANDLE_FLAG_INHERIT, 0)) {
        return "NO_RESULT";
    }
    OwnedHandle input;
    input.handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);
    if (input.handle == INVALID_HANDLE_VALUE) {
        return "NO_RESULT";
    }
    PROCESS_INFORMATION process{};
    if (!startInterpreter(wideInterpreter, wideLine, writeEnd.handle, input.handle, process)) {
        return "ERROR";
    }
    CloseHandle(process.hThread);
    // The interpreter and the tool it starts hold their own copies of the write end; with ours
    // closed, the read ends when the last of them has ended.
    writeEnd.close();
    input.close();
    std::string text;
    const bool complete = readToEnd(readEnd.handle, text);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    const BOOL known = GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    if (!known || status != 0) {
        return "ERROR";
    }
    if (!complete) {
        return "NO_RESULT";
    }
    return withLineFeeds(text);
}

namespace {

// The value of an environment variable; empty when it is unset.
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
