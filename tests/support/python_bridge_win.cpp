#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "entry.h"

// A "python" for Wine: runs the host's Python 3 on the same arguments, so a scan under Wine
// gets the Travesk1 finding without a Windows Python installed in the prefix.
//
// Wine starts a Linux program handed to CreateProcessW, but gives back no process handle for
// it, so neither its end nor its exit status can be waited for. The program is therefore run
// through /bin/sh, which writes the exit status into a file once Python has ended; the bridge
// waits for that file. Python's output goes into a file of its own, which the bridge then
// copies to its standard output: Wine does not give a Linux program the Windows pipe as its
// output, so what Python wrote straight out would never reach the scan.
//
// With KELV_BRIDGE_LOG naming a file (a Windows path), each run appends one line to it: its
// process id, its arguments, the host's exit status, and the bytes it passed on (or why it
// passed nothing on), so that a finding a scan lost can be traced to what this run printed.

namespace {

constexpr const char* kHostPython = "/usr/bin/python3";
constexpr const char* kHostShell = "/bin/sh";
// The shell reads its operands as data ("$@"), never as script text.
constexpr const char* kShellScript =
    "status=$1; out=$2; shift 2; \"$@\" < /dev/null > \"$out\" 2>&1; echo $? > \"$status.part\"; "
    "mv \"$status.part\" \"$status\"";
// A safety net: Travesk1 ends in well under a second, so ten minutes means the host side died.
constexpr DWORD kLongestWaitMs = 10 * 60 * 1000;

using ToUnix = char*(CDECL*)(LPCWSTR);
using ToDos = WCHAR*(CDECL*)(LPCSTR);

// The run's record for KELV_BRIDGE_LOG, filled as the run goes.
std::string g_record;

// `text` with every byte outside printable ASCII and the backslash written as \xHH, so a
// record stays on one line.
std::string escaped(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Appends the record and LF to the file KELV_BRIDGE_LOG names, if it is set. One WriteFile
// with FILE_APPEND_DATA, so the records of bridges running at once do not mix.
void writeRecord() {
    wchar_t path[MAX_PATH * 4];
    const DWORD units = GetEnvironmentVariableW(L"KELV_BRIDGE_LOG", path, MAX_PATH * 4);
    if (units == 0 || units >= MAX_PATH * 4) {
        return;
    }
    HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string line = "bridge " + std::to_string(GetCurrentProcessId()) + g_record + "\n";
    DWORD written = 0;
    WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(log);
}

void fail(const std::string& text) {
    std::fprintf(stdout, "python bridge: %s\n", text.c_str());
    g_record += " failed=[" + escaped(text) + "]";
}

std::wstring toWide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            units);
    }
    return out;
}

// The Linux name of an existing Windows file or folder; `text` unchanged otherwise.
std::wstring hostName(const std::wstring& text, ToUnix toUnix) {
    if (text.empty() || GetFileAttributesW(text.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return text;
    }
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(text.c_str(), MAX_PATH * 4, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 4) {
        return text;
    }
    char* unixName = toUnix(full);
    if (unixName == nullptr) {
        return text;
    }
    // Linux names are UTF-8 here (the scripts run Wine with a UTF-8 locale).
    std::wstring out = toWide(unixName);
    HeapFree(GetProcessHeap(), 0, unixName);
    return out;
}

// Quotes one argument so that the usual command-line parsing gives it back unchanged.
std::wstring quoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// The bridge's run; its exit status.
int runBridge(const std::vector<std::string>& args) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    auto toDos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
    if (toUnix == nullptr || toDos == nullptr) {
        fail("this stand-in runs only under Wine; install Python 3 instead");
        return 9009;
    }
    WCHAR* shell = toDos(kHostShell);
    if (shell == nullptr) {
        fail("no /bin/sh on the host");
        return 9009;
    }
    const std::wstring shellPath = shell;
    HeapFree(GetProcessHeap(), 0, shell);

    wchar_t tempDir[MAX_PATH + 1];
    wchar_t tempFile[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, tempDir) == 0 ||
        GetTempFileNameW(tempDir, L"pyb", 0, tempFile) == 0) {
        fail("cannot create a temporary file");
        return 1;
    }
    const std::wstring statusPath = std::wstring(tempFile) + L".status";
    const std::wstring outputPath = std::wstring(tempFile) + L".out";
    std::wstring statusHost;
    std::wstring outputHost;
    for (auto [path, host] : {std::pair{&statusPath, &statusHost}, {&outputPath, &outputHost}}) {
        char* name = toUnix(path->c_str());
        if (name == nullptr) {
            DeleteFileW(tempFile);
            fail("cannot name the status and output files");
            return 1;
        }
        *host = toWide(name);
        HeapFree(GetProcessHeap(), 0, name);
    }

    std::wstring commandLine = L"sh -c " + quoteArgument(toWide(kShellScript)) + L" sh " +
                               quoteArgument(statusHost) + L" " + quoteArgument(outputHost) + L" " +
                               toWide(kHostPython);
    for (std::size_t i = 1; i < args.size(); ++i) {
        commandLine += L" " + quoteArgument(hostName(toWide(args[i]), toUnix));
    }

    std::fflush(stdout);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    if (!CreateProcessW(shellPath.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        DeleteFileW(tempFile);
        fail("cannot start the host's Python 3");
        return 9009;
    }
    // No handle in `process` is closed: for a Linux program Wine 8 fills it from uninitialized
    // memory (hThread, dwProcessId and dwThreadId are left-over stack contents), and a
    // CloseHandle on such a value closes whichever handle of ours has that number. In a scan
    // that was the bridge's own standard output (the pipe end the scanner hands down, which
    // keeps its number through cmd.exe), so the copy below went nowhere and the scan read an
    // empty report.

    int status = 1;
    bool finished = false;
    for (DWORD waited = 0; waited < kLongestWaitMs; waited += 10) {
        if (GetFileAttributesW(statusPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
            finished = true;
            break;
        }
        Sleep(10);
    }
    if (finished) {
        FILE* file = _wfopen(statusPath.c_str(), L"rb");
        const bool read = file != nullptr && std::fscanf(file, "%d", &status) == 1;
        if (file != nullptr) {
            std::fclose(file);
        }
        if (!read) {
            // Said, not hidden: the run then fails with a reason in its output and the log.
            status = 1;
            fail("cannot read the exit status of the host's Python 3");
        }
        DeleteFileW(statusPath.c_str());
    } else {
        fail("the host's Python 3 did not finish");
    }
    // Python's report, copied whole. A copy that does not get through ends with a failure
    // status, so the scan shows the tool as failed instead of taking an empty report for one
    // without a finding.
    bool copied = false;
    if (FILE* output = _wfopen(outputPath.c_str(), L"rb")) {
        char buffer[16384];
        std::size_t got = 0;
        copied = true;
        std::string passed;
        while (copied && (got = std::fread(buffer, 1, sizeof buffer, output)) > 0) {
            passed.append(buffer, got);
            copied = std::fwrite(buffer, 1, got, stdout) == got;
        }
        g_record += " host_status=" + std::to_string(status) + " out=[" + escaped(passed) + "]";
        copied = copied && std::ferror(output) == 0 && std::fflush(stdout) == 0;
        std::fclose(output);
    }
    DeleteFileW(outputPath.c_str());
    DeleteFileW(tempFile);
    if (!copied) {
        fail("cannot pass on the output of the host's Python 3");
        return status != 0 ? status : 1;
    }
    return status;
}

}  // namespace

int runProgram(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        g_record += " arg=[" + escaped(args[i]) + "]";
    }
    const int status = runBridge(args);
    g_record += " exit=" + std::to_string(status);
    writeRecord();
    return status;
}
