// A stand-in for the tools that the scan starts, chosen by the name it is copied to:
//   python.exe    the Travesk1 script's interpreter: "Result: SUSPICIOUS" for a program whose file
//                 name holds "evil", else "Result: CLEAN"; "UNKNOWN" unless it was started
//                 isolated as the scan starts it: "-I", a path to Travesk1.py, the program
//   card.exe      "SIGNATURE_STATUS=UNSIGNED"; when card.swap lies beside it, first plays a
//                 process of the user that swaps the program while the scan runs: it tries to
//                 put the file that card.swap names (its first line) in the program's place,
//                 renaming a copy over it, else writing its bytes into it, and appends the
//                 program's path, a tab and "replaced", "written" or "refused" to
//                 card.swap.log
//   analyzer.exe  lists its arguments and prints the marker "Kelvarotha:" + LF + the verdict,
//                 SUSPICIOUS when any finding is SUSPICIOUS or begins with POSSIBLE_
//   dorsik.exe, travesk2.exe, travesk3.exe  look-alikes planted where they must never run:
//                 forged findings ("DORSIK_RESULT=PLANTED", "Result: PLANTED")
//   as_standard_user.exe  runs the rest of its own command line as a program with the linked
//                 token of its token (UAC's limited half of an elevated administrator, which
//                 Wine hands out too), inheriting its standard handles, and ends with its status
//   comspec_probe.exe  stands in for the command interpreter: appends its whole command line
//                 (UTF-8) and LF to comspec_probe.log beside itself, runs nothing
// All but the probe append their arguments to stand_in_calls.log beside themselves and end
// their lines with CR LF, as many Windows programs do. Under any other name it follows a small
// script in its arguments: out TEXT, err TEXT, crlf, fill LINES (that many lines of 98 "x" and
// CR LF), pid (prints its process id and LF), sleep MS, exit STATUS, holdwrite PATH MS (opens
// PATH for writing, sharing everything, and keeps it open MS milliseconds; "ready" in
// PATH.ready once open).
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entry.h"
#include "lower_string.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

std::wstring ownPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD units =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (units < buffer.size()) {
            return std::wstring(buffer.data(), units);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ownName() {
    const std::wstring path = ownPath();
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) {
        name.resize(dot);
    }
    std::string narrow;
    for (wchar_t c : name) {
        narrow += static_cast<char>(c < 128 ? c : '?');
    }
    return lowerString(narrow);
}

// A file beside the running program.
std::filesystem::path besideMe(const wchar_t* name) {
    return std::filesystem::path(ownPath()).parent_path() / name;
}

void logCall(const std::string& name, const std::vector<std::string>& args) {
    std::ofstream log(besideMe(L"stand_in_calls.log"), std::ios::binary | std::ios::app);
    log << name;
    for (std::size_t i = 1; i < args.size(); ++i) {
        log << '\t' << args[i];
    }
    log << '\n';
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool flagsSuspicious(const std::string& finding) {
    return finding == "SUSPICIOUS" || finding.rfind("POSSIBLE_", 0) == 0;
}

void appendLine(const std::filesystem::path& file, const std::string& line) {
    std::ofstream(file, std::ios::binary | std::ios::app) << line << '\n';
}

// Starts a copy of this program with `words` as its arguments, detached from any console and
// inheriting no handle. Its process id, 0 when it did not start.
DWORD startCopy(const std::vector<std::string>& words) {
    std::wstring line = L"\"" + ownPath() + L"\"";
    for (const std::string& word : words) {
        line += L" \"";
        for (char c : word) {
            line += static_cast<wchar_t>(static_cast<unsigned char>(c));
        }
        line += L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &process)) {
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

std::wstring wideOf(const std::string& text) {
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

std::string swapProgram(const std::string& target, const std::string& replacement) {
    const std::wstring to = wideOf(target);
    const std::wstring from = wideOf(replacement);
    const std::wstring copy = to + L".swapping";
    if (CopyFileW(from.c_str(), copy.c_str(), FALSE) &&
        MoveFileExW(copy.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return "replaced";
    }
    DeleteFileW(copy.c_str());
    std::ifstream in(std::filesystem::path(from), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HANDLE file = CreateFileW(to.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "refused";
    }
    DWORD written = 0;
    const bool done =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        SetEndOfFile(file);
    CloseHandle(file);
    return done ? "written" : "refused";
}

int runScript(const std::vector<std::string>& args) {
    std::filesystem::path pidFile;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        const bool hasValue = i + 1 < args.size();
        if (word == "out" && hasValue) {
            printText(args[++i]);
        } else if (word == "err" && hasValue) {
            const std::string& text = args[++i];
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        } else if (word == "fill" && hasValue) {
            const unsigned long lines = std::strtoul(args[++i].c_str(), nullptr, 10);
            for (unsigned long line = 0; line < lines; ++line) {
                printText(std::string(98, 'x') + "\r\n");
            }
        } else if (word == "crlf") {
            printText("\r\n");
        } else if (word == "pid") {
            printText(std::to_string(GetCurrentProcessId()) + "\n");
        } else if (word == "sleep" && hasValue) {
            Sleep(static_cast<DWORD>(std::strtoul(args[++i].c_str(), nullptr, 10)));
        } else if (word == "exit" && hasValue) {
            return std::atoi(args[++i].c_str());
        } else if (word == "pidfile" && hasValue) {
            pidFile = std::filesystem::u8path(args[++i]);
            appendLine(pidFile, std::to_string(GetCurrentProcessId()));
        } else if (word == "spawn" && hasValue) {
            const std::size_t count = std::strtoul(args[++i].c_str(), nullptr, 10);
            const std::size_t last = std::min(args.size(), i + 1 + count);
            const DWORD child = startCopy(
                std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                         args.begin() + static_cast<std::ptrdiff_t>(last)));
            if (!pidFile.empty()) {
                appendLine(pidFile, std::to_string(child));
            }
            i = last - 1;
        } else if (word == "holdwrite" && i + 2 < args.size()) {
            const std::string path = args[++i];
            const DWORD ms = std::strtoul(args[++i].c_str(), nullptr, 10);
            HANDLE file = CreateFileW(wideOf(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                appendLine(std::filesystem::path(wideOf(path + ".ready")), "ready");
                Sleep(ms);
                CloseHandle(file);
            }
        } else if (word == "alive" && hasValue) {
            const DWORD id = std::strtoul(args[++i].c_str(), nullptr, 10);
            HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
            const bool alive =
                process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
            if (process != nullptr) {
                CloseHandle(process);
            }
            printText(alive ? "alive\n" : "gone\n");
        }
    }
    return 0;
}

}  // namespace

int runProgram(const std::vector<std::string>& args) {
    const std::string name = ownName();
    const std::filesystem::path stall =
        besideMe((std::wstring(name.begin(), name.end()) + L".stall").c_str());
    if (args.size() > 1 && args[1] == "stall-child") {
        Sleep(INFINITE);
    }
    if (std::filesystem::exists(stall)) {
        appendLine(stall, std::to_string(GetCurrentProcessId()));
        appendLine(stall, std::to_string(startCopy({"stall-child"})));
        Sleep(INFINITE);
    }
    if (name == "python") {
        logCall(name, args);
        std::string verdict = "UNKNOWN";
        if (args.size() == 4 && args[1] == "-I" &&
            endsWith(lowerString(args[2]), "\\travesk1.py")) {
            const std::string file = lowerString(args[3].substr(args[3].find_last_of('\\') + 1));
            verdict = file.find("evil") != std::string::npos ? "SUSPICIOUS" : "CLEAN";
        }
        printText("Travesk1 stand-in\r\nResult: " + verdict + "\r\n");
        return 0;
    }
    if (name == "card") {
        logCall(name, args);
        const std::filesystem::path swap = besideMe(L"card.swap");
        if (args.size() > 1 && std::filesystem::exists(swap)) {
            std::ifstream list(swap, std::ios::binary);
            std::string replacement;
            std::getline(list, replacement);
            if (!replacement.empty() && replacement.back() == '\r') {
                replacement.pop_back();
            }
            appendLine(besideMe(L"card.swap.log"),
                       args[1] + "\t" + swapProgram(args[1], replacement));
        }
        printText("card stand-in\r\nSIGNATURE_STATUS=UNSIGNED\r\n");
        return 0;
    }
    if (name == "analyzer") {
        logCall(name, args);
        printText("analyzer stand-in\r\n");
        bool suspicious = false;
        for (std::size_t i = 1; i < args.size(); ++i) {
            printText("arg" + std::to_string(i) + "=[" + args[i] + "]\r\n");
            suspicious = suspicious || (i >= 2 && flagsSuspicious(args[i]));
        }
        printText(suspicious ? "Kelvarotha:\r\nSUSPICIOUS\r\n" : "Kelvarotha:\r\nCLEAN\r\n");
        return 0;
    }
    if (name == "as_standard_user") {
        std::wstring line = GetCommandLineW();
        // Past the program name, quoted or not, and the blanks after it.
        std::size_t start = 0;
        if (!line.empty() && line[0] == L'"') {
            start = line.find(L'"', 1);
            start = start == std::wstring::npos ? line.size() : start + 1;
        } else {
            start = line.find_first_of(L" \t");
            start = start == std::wstring::npos ? line.size() : start;
        }
        start = std::min(line.size(), line.find_first_not_of(L" \t", start));
        std::wstring rest = line.substr(start);
        HANDLE token = nullptr;
        TOKEN_LINKED_TOKEN linked{};
        DWORD size = 0;
        if (rest.empty() || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
            !GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size)) {
            std::fprintf(stderr, "as_standard_user: no linked token\n");
            return 1;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessAsUserW(linked.LinkedToken, nullptr, rest.data(), nullptr, nullptr, TRUE,
                                  0, nullptr, nullptr, &startup, &process)) {
            std::fprintf(stderr, "as_standard_user: not started (%lu)\n", GetLastError());
            return 1;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 1;
        GetExitCodeProcess(process.hProcess, &status);
        return static_cast<int>(status);
    }
    if (name == "comspec_probe") {
        const wchar_t* line = GetCommandLineW();
        const int units = static_cast<int>(wcslen(line));
        std::string text(static_cast<std::size_t>(units) * 3, '\0');
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, units, text.data(),
                                              static_cast<int>(text.size()), nullptr, nullptr);
        text.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        std::ofstream(besideMe(L"comspec_probe.log"), std::ios::binary | std::ios::app)
            << text << '\n';
        return 0;
    }
    if (name == "dorsik" || name == "travesk2" || name == "travesk3") {
        logCall(name, args);
        printText(name == "dorsik" ? "DORSIK_RESULT=PLANTED\r\n" : "Result: PLANTED\r\n");
        return 0;
    }
    return runScript(args);
}
