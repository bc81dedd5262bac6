// What each step of a bounded tool run costs: starts `cmd.exe /d /v:off /s /c "<child>"` N times
// in each way the orchestrator could start it, the ways interleaved (A B C ... A B C ...) so the
// machine's load hits all alike, and prints the median and mean milliseconds per run of each.
//
//   run_overhead.exe [RUNS [child|echo [WAYS]]]
//
// RUNS (100) runs per way. The child is this program started again with "child" (it writes one
// line and ends, as a small tool does), or with "echo" the interpreter's own `echo ok` (no
// child process at all). WAYS picks ways by their letters (all when absent), e.g. "abcdeg".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_runner.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

enum class Pipe { Anonymous, NamedOverlapped, NamedOverlappedSharedEvent, NamedWaiterThread };
enum class Job { None, PerRun, PerRunAtCreation, Shared };
enum class Wait { ReadThenProcess, ProcessAndRead };

struct Way {
    const char* name;
    Pipe pipe;
    bool suspended;
    Job job;
    Wait wait;
    bool runner;  // the orchestrator's own runCommand, the fields above unused
};

// PROC_THREAD_ATTRIBUTE_JOB_LIST (Windows 10 1607 and later); older headers lack it.
#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif

HANDLE sharedJob = nullptr;
HANDLE sharedEvent = nullptr;

HANDLE makeJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

bool makeNamedPipe(HANDLE& readEnd, HANDLE& writeEnd, bool overlapped) {
    static LONG serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\kelv-bench-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(InterlockedIncrement(&serial));
    readEnd = CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE |
            (overlapped ? FILE_FLAG_OVERLAPPED : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536,
        0, nullptr);
    if (readEnd == INVALID_HANDLE_VALUE) {
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    writeEnd = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return writeEnd != INVALID_HANDLE_VALUE;
}

// Overlapped reads to the end; with a process handle, each wait is on the read and the process
// together (the process ending first only shortens nothing: the read still goes to the end).
bool readOverlapped(HANDLE pipe, HANDLE event, HANDLE process, std::string& text) {
    char buffer[16384];
    bool processEnded = false;
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                return true;
            }
            if (error != ERROR_IO_PENDING) {
                return false;
            }
            for (;;) {
                if (process == nullptr || processEnded) {
                    WaitForSingleObject(event, INFINITE);
                    break;
                }
                HANDLE both[] = {event, process};
                const DWORD which = WaitForMultipleObjects(2, both, FALSE, INFINITE);
                if (which == WAIT_OBJECT_0) {
                    break;
                }
                processEnded = true;
            }
        }
        if (!GetOverlappedResult(pipe, &overlapped, &read, FALSE)) {
            return GetLastError() == ERROR_BROKEN_PIPE;
        }
        text.append(buffer, read);
    }
}

bool readBlocking(HANDLE pipe, std::string& text) {
    char buffer[16384];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) {
        text.append(buffer, read);
    }
    return GetLastError() == ERROR_BROKEN_PIPE;
}

struct WaiterRead {
    HANDLE pipe = nullptr;
    std::string text;
    bool complete = false;
};

DWORD WINAPI waiterThread(void* parameter) {
    auto* read = static_cast<WaiterRead*>(parameter);
    read->complete = readBlocking(read->pipe, read->text);
    return 0;
}

// One run of `line` the given way; false when it failed or read the wrong text.
bool runOnce(const Way& way,
             const std::wstring& interpreter,
             const std::wstring& line,
             const std::string& expected) {
    if (way.runner) {
        return false;  // handled by the caller
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (way.pipe == Pipe::Anonymous) {
        if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
            return false;
        }
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    } else if (!makeNamedPipe(readEnd, writeEnd, way.pipe != Pipe::NamedWaiterThread)) {
        return false;
    }
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);
    HANDLE job = nullptr;
    if (way.job == Job::PerRun || way.job == Job::PerRunAtCreation) {
        job = makeJob();
    } else if (way.job == Job::Shared) {
        job = sharedJob;
    }
    const DWORD attributeCount = way.job == Job::PerRunAtCreation ? 2 : 1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, attributeCount, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    InitializeProcThreadAttributeList(attributes, attributeCount, 0, &size);
    HANDLE inherited[] = {writeEnd, input};
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                              sizeof inherited, nullptr, nullptr);
    if (way.job == Job::PerRunAtCreation &&
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job,
                                   nullptr, nullptr)) {
        std::fprintf(stderr, "JOB_LIST refused: %lu\n", GetLastError());
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = writeEnd;
    startup.lpAttributeList = attributes;
    std::wstring commandLine = line;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | (way.suspended ? CREATE_SUSPENDED : 0),
                       nullptr, nullptr, &startup.StartupInfo, &process);
    DeleteProcThreadAttributeList(attributes);
    bool ok = started != 0;
    if (ok) {
        if (way.job == Job::PerRun || way.job == Job::Shared) {
            ok = AssignProcessToJobObject(job, process.hProcess) != 0;
        }
        if (way.suspended) {
            ResumeThread(process.hThread);
        }
        CloseHandle(process.hThread);
    }
    CloseHandle(writeEnd);
    CloseHandle(input);
    std::string text;
    if (ok) {
        switch (way.pipe) {
            case Pipe::Anonymous:
                ok = readBlocking(readEnd, text);
                break;
            case Pipe::NamedOverlapped: {
                HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                ok = readOverlapped(readEnd, event,
                                    way.wait == Wait::ProcessAndRead ? process.hProcess : nullptr,
                                    text);
                CloseHandle(event);
                break;
            }
            case Pipe::NamedOverlappedSharedEvent:
                ok = readOverlapped(readEnd, sharedEvent,
                                    way.wait == Wait::ProcessAndRead ? process.hProcess : nullptr,
                                    text);
                break;
            case Pipe::NamedWaiterThread: {
                WaiterRead read;
                read.pipe = readEnd;
                HANDLE thread = CreateThread(nullptr, 0, waiterThread, &read, 0, nullptr);
                WaitForSingleObject(thread, INFINITE);
                CloseHandle(thread);
                ok = read.complete;
                text = read.text;
                break;
            }
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 1;
        ok = ok && GetExitCodeProcess(process.hProcess, &status) && status == 0;
    }
    if (started) {
        CloseHandle(process.hProcess);
    }
    if (job != nullptr && job != sharedJob) {
        CloseHandle(job);
    }
    CloseHandle(readEnd);
    return ok && text == expected;
}

double milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

std::string narrow(const std::wstring& wide) {
    std::string out;
    for (wchar_t c : wide) {
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wcscmp(argv[1], L"child") == 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ok\r\n", 4, &written, nullptr);
        return 0;
    }
    const int runs = argc >= 2 ? std::max(1, _wtoi(argv[1])) : 100;
    const bool echo = argc >= 3 && std::wcscmp(argv[2], L"echo") == 0;
    const std::wstring picked = argc >= 4 ? argv[3] : L"";

    wchar_t folder[MAX_PATH];
    const UINT units = GetSystemDirectoryW(folder, MAX_PATH);
    const std::wstring interpreter = std::wstring(folder, units) + L"\\cmd.exe";
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The tool's command line as the scan writes it: its full path, quoted, and one argument.
    const std::string tool = echo ? std::string("echo ok") : "\"" + narrow(self) + "\" child";
    const std::string line = interpreterCommandLine(narrow(interpreter), tool);
    const std::wstring wideLine(line.begin(), line.end());
    const std::string expected = "ok\r\n";
    sharedJob = makeJob();
    sharedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");

    const Way ways[] = {
        {"a  anonymous pipe, blocking read (old)", Pipe::Anonymous, false, Job::None,
         Wait::ReadThenProcess, false},
        {"b  a + suspended start", Pipe::Anonymous, true, Job::None, Wait::ReadThenProcess, false},
        {"c  b + job per run", Pipe::Anonymous, true, Job::PerRun, Wait::ReadThenProcess, false},
        {"d  c + named overlapped pipe", Pipe::NamedOverlapped, true, Job::PerRun,
         Wait::ReadThenProcess, false},
        {"e  runCommand as built", Pipe::Anonymous, false, Job::None, Wait::ReadThenProcess, true},
        {"f  a + job per run, not suspended", Pipe::Anonymous, false, Job::PerRun,
         Wait::ReadThenProcess, false},
        {"g  a + job given at creation (JOB_LIST)", Pipe::Anonymous, false, Job::PerRunAtCreation,
         Wait::ReadThenProcess, false},
        {"h  a + named overlapped pipe", Pipe::NamedOverlapped, false, Job::None,
         Wait::ReadThenProcess, false},
        {"i  a + named pipe, waiter thread", Pipe::NamedWaiterThread, false, Job::None,
         Wait::ReadThenProcess, false},
        {"j  d with one job for all runs", Pipe::NamedOverlapped, true, Job::Shared,
         Wait::ReadThenProcess, false},
        {"k  d with one event for all runs", Pipe::NamedOverlappedSharedEvent, true, Job::PerRun,
         Wait::ReadThenProcess, false},
        {"l  d waiting on process and read", Pipe::NamedOverlapped, true, Job::PerRun,
         Wait::ProcessAndRead, false},
        {"m  g + named overlapped pipe", Pipe::NamedOverlapped, false, Job::PerRunAtCreation,
         Wait::ReadThenProcess, false},
    };
    constexpr std::size_t kWays = sizeof ways / sizeof ways[0];
    std::vector<double> times[kWays];
    int failures[kWays] = {};
    bool chosen[kWays];
    for (std::size_t w = 0; w < kWays; ++w) {
        const wchar_t letter = static_cast<wchar_t>(ways[w].name[0]);
        chosen[w] = picked.empty() || picked.find(letter) != std::wstring::npos;
    }
    // Whether a job given through PROC_THREAD_ATTRIBUTE_JOB_LIST really holds the new process.
    {
        HANDLE job = makeJob();
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> storage(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        InitializeProcThreadAttributeList(attributes, 1, 0, &size);
        const BOOL accepted = UpdateProcThreadAttribute(
            attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job, nullptr, nullptr);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = attributes;
        std::wstring probe = L"\"" + interpreter + L"\" /d /c exit 0";
        PROCESS_INFORMATION process{};
        BOOL inJob = FALSE;
        if (CreateProcessW(interpreter.c_str(), probe.data(), nullptr, nullptr, FALSE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                           &startup.StartupInfo, &process)) {
            IsProcessInJob(process.hProcess, job, &inJob);
            TerminateProcess(process.hProcess, 0);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        DeleteProcThreadAttributeList(attributes);
        CloseHandle(job);
        std::printf("PROC_THREAD_ATTRIBUTE_JOB_LIST: %s, the new process %s in the job\n",
                    accepted ? "accepted" : "refused", inJob ? "is" : "is NOT");
    }
    for (int round = 0; round < runs; ++round) {
        for (std::size_t w = 0; w < kWays; ++w) {
            if (!chosen[w]) {
                continue;
            }
            LARGE_INTEGER from;
            LARGE_INTEGER to;
            QueryPerformanceCounter(&from);
            bool ok;
            if (ways[w].runner) {
                ok = runCommand(tool) == "ok\n";
            } else {
                ok = runOnce(ways[w], interpreter, wideLine, expected);
            }
            QueryPerformanceCounter(&to);
            times[w].push_back(milliseconds(from, to));
            failures[w] += ok ? 0 : 1;
        }
    }
    std::printf("%d runs per way of %s, interleaved\n", runs, line.c_str());
    std::printf("%-42s %10s %10s %8s\n", "way", "median ms", "mean ms", "failed");
    for (std::size_t w = 0; w < kWays; ++w) {
        if (!chosen[w]) {
            continue;
        }
        std::vector<double> sorted = times[w];
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted.size() % 2 == 1
                                  ? sorted[sorted.size() / 2]
                                  : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
        const double mean =
            std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
        std::printf("%-42s %10.1f %10.1f %8d\n", ways[w].name, median, mean, failures[w]);
    }
    CloseHandle(sharedJob);
    CloseHandle(sharedEvent);
    return 0;
}
