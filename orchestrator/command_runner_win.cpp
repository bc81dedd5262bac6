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

// PROC_THREAD_ATTRIBUTE_JOB_LIST (Windows 10 1607 and later); mingw's headers may lack it.
#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif

// Starts the interpreter in `job` with `output` as its standard output and error and NUL as its
// input, inheriting those two handles and no other, and lets it run. False when it cannot be
// started or put in the job; it then runs no instruction and has ended.
// Where Windows takes the job at creation (PROC_THREAD_ATTRIBUTE_JOB_LIST, Windows 10 1607 and
// Windows Server 2016 on), the process is made inside the job and CreateProcessW fails when it
// cannot be put there: one call, and no moment in which a process outside the job exists.
// Earlier Windows refuses the attribute in UpdateProcThreadAttribute; there the interpreter
// starts suspended, goes in with AssignProcessToJobObject and is resumed only then (it has run
// no code of its own before). On Windows 7 and earlier a process can be in one job only: when
// the scan itself runs in a job (some launchers and the Task Scheduler start programs in one),
// the assignment fails with ERROR_ACCESS_DENIED and the run is "ERROR" rather than unbounded;
// Windows 8 and later nest the run's job inside the scan's.
bool startInJob(const std::wstring& interpreter,
                std::wstring& commandLine,
                HANDLE output,
                HANDLE input,
                HANDLE job,
                PROCESS_INFORMATION& process) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (size == 0 || !InitializeProcThreadAttributeList(attributes, 2, 0, &size)) {
        return false;
    }
    HANDLE inherited[] = {output, input};
    HANDLE jobs[] = {job};
    bool started = false;
    bool jobAtCreation = false;
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr)) {
        jobAtCreation = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST,
                                                  jobs, sizeof jobs, nullptr, nullptr) != 0;
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = output;
        startup.lpAttributeList = attributes;
        started =
            CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | (jobAtCreation ? 0 : CREATE_SUSPENDED),
                           nullptr, nullptr, &startup.StartupInfo, &process) != 0;
    }
    DeleteProcThreadAttributeList(attributes);
    if (!started) {
        return false;
    }
    if (!jobAtCreation) {
        // Outside the job the run could not be bounded: it never starts.
        if (!AssignProcessToJobObject(job, process.hProcess)) {
            TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return false;
        }
        ResumeThread(process.hThread);
    }
    CloseHandle(process.hThread);
    process.hThread = nullptr;
    return true;
}

// A job that ends every process in it when its last handle closes, and lets none of them leave
// it: the interpreter is put in before its first instruction runs, so the tool it starts and
// everything that starts are in it as well, and TerminateJobObject ends the whole tree.
HANDLE makeJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // No JOB_OBJECT_LIMIT_BREAKAWAY_OK or SILENT_BREAKAWAY_OK: CREATE_BREAKAWAY_FROM_JOB fails.
    // A crash ends its process instead of waiting on an error report.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// The read end of a pipe that can be read with a time limit, and its write end for the
// interpreter. Anonymous pipes do not support overlapped reads (CreatePipe), so the pipe is a
// named one of this process, made for inbound overlapped reads, one instance, local clients
// only; the write end is opened at once by name. With its one instance taken by that open,
// nobody else can connect; if anyone did first, the open fails and the run has no result.
bool makeTimedPipe(HANDLE& readEnd, HANDLE& writeEnd) {
    static LONG serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\kelvarotha-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(InterlockedIncrement(&serial)) + L"-" +
                              std::to_wstring(GetTickCount64());
    readEnd = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536,
        0, nullptr);
    if (readEnd == INVALID_HANDLE_VALUE) {
        readEnd = nullptr;
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    writeEnd = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writeEnd == INVALID_HANDLE_VALUE) {
        writeEnd = nullptr;
        return false;
    }
    return true;
}

// Milliseconds left until `deadline` (GetTickCount64 time); 0 once it has passed.
DWORD remaining(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

enum class ReadEnd { Complete, Failed, TimedOut };

// Reads the pipe until every writer has closed it or the deadline passes; a read still waiting
// then is cancelled and waited for (CancelIoEx), so the buffer is ours again.
ReadEnd readToEnd(HANDLE pipe, ULONGLONG deadline, std::string& text) {
    OwnedHandle event;
    event.handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event.handle == nullptr) {
        return ReadEnd::Failed;
    }
    char buffer[16384];
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.handle;
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                return ReadEnd::Complete;
            }
            if (error != ERROR_IO_PENDING) {
                return ReadEnd::Failed;
            }
            if (WaitForSingleObject(event.handle, remaining(deadline)) != WAIT_OBJECT_0) {
                CancelIoEx(pipe, &overlapped);
                GetOverlappedResult(pipe, &overlapped, &read, TRUE);
                return ReadEnd::TimedOut;
            }
        }
        if (!GetOverlappedResult(pipe, &overlapped, &read, FALSE)) {
            return GetLastError() == ERROR_BROKEN_PIPE ? ReadEnd::Complete : ReadEnd::Failed;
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

// One try of a run (see runCommand): false when the tool was not started (the interpreter could
// not be started or put in its job, or it ended saying it could not start the tool), and so ran
// nothing; otherwise true with the run's answer in `answer`.
bool runOnce(const std::wstring& interpreter,
             std::wstring& commandLine,
             ULONGLONG deadline,
             std::string& answer) {
    OwnedHandle readEnd;
    OwnedHandle writeEnd;
    if (!makeTimedPipe(readEnd.handle, writeEnd.handle)) {
        answer = "NO_RESULT";
        return true;
    }
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    OwnedHandle input;
    input.handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);
    if (input.handle == INVALID_HANDLE_VALUE) {
        answer = "NO_RESULT";
        return true;
    }
    OwnedHandle job;
    job.handle = makeJob();
    if (job.handle == nullptr) {
        answer = "ERROR";
        return true;
    }
    PROCESS_INFORMATION process{};
    if (!startInJob(interpreter, commandLine, writeEnd.handle, input.handle, job.handle, process)) {
        return false;
    }
    OwnedHandle interpreterProcess;
    interpreterProcess.handle = process.hProcess;
    // The interpreter and the tool it starts hold their own copies of the write end; with ours
    // closed, the read ends when the last of them has ended.
    writeEnd.close();
    input.close();
    std::string text;
    const ReadEnd end = readToEnd(readEnd.handle, deadline, text);
    const bool ended = end != ReadEnd::TimedOut &&
                       WaitForSingleObject(process.hProcess, remaining(deadline)) == WAIT_OBJECT_0;
    // A run past its bound ends now, its whole tree. After a run that ended in time, whatever a
    // tool left behind in the job ends when the job's only handle closes on return
    // (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE); calling TerminateJobObject for every run as well
    // cost about 100 ms per run under Wine.
    if (!ended) {
        TerminateJobObject(job.handle, 1);
        answer = "TIMEOUT";
        return true;
    }
    DWORD status = 1;
    const BOOL known = GetExitCodeProcess(process.hProcess, &status);
    if (known && status == kToolNotStartedStatus) {
        return false;
    }
    if (!known || status != 0) {
        answer = "ERROR";
        return true;
    }
    if (end != ReadEnd::Complete) {
        answer = "NO_RESULT";
        return true;
    }
    answer = withLineFeeds(text);
    return true;
}

}  // namespace

std::string runCommand(const std::string& commandLine) {
    // The tools are named by full path; this also keeps the interpreter from looking in the
    // current folder for any program a tool starts by bare name.
    SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
    const ULONGLONG deadline = GetTickCount64() + 1000ULL * toolTimeBound();
    std::string interpreter;
    std::wstring wideInterpreter;
    std::wstring wideLine;
    if (!systemInterpreter(interpreter) || !wideText(interpreter, wideInterpreter) ||
        !wideText(interpreterCommandLine(interpreter, commandLine), wideLine)) {
        return "ERROR";
    }
    // Each try has its own pipe and job; only a try whose tool did not start is made again
    // (runStartingAgain), so no tool runs twice.
    const RunTry tryRun = [&](std::string& answer) {
        return runOnce(wideInterpreter, wideLine, deadline, answer);
    };
    return runStartingAgain(tryRun, [](unsigned ms) { Sleep(ms); });
}

unsigned toolTimeBound() {
    return toolTimeBoundSeconds(environmentValue(L"KELVAROTHA_TOOL_SECONDS"));
}
