#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "command_runner.h"
#include "lower_string.h"
#include "python_finder.h"
#include "win_test_support.h"

namespace fs = std::filesystem;

namespace {

// Each test has its own folder holding a copy of the stand-in tool, named by its full path as
// the scan names its tools. The current folder is another, empty folder: the runner must write
// nothing there.
class CommandRunner : public ::testing::Test {
   protected:
    void SetUp() override {
        folder = freshFolder("kelv_runner");
        fs::create_directories(folder / "tools");
        fs::create_directories(folder / "current");
        fs::copy_file(standInTool(), folder / "tools" / "stand_in_tool.exe");
        inFolder = std::make_unique<CurrentFolder>(folder / "current");
    }
    void TearDown() override {
        EXPECT_TRUE(fs::is_empty(folder / "current"))
            << "something was written in the current folder";
        inFolder.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string tool(const char* name = "stand_in_tool.exe") const {
        return (folder / "tools" / name).u8string();
    }
    // The stand-in's command line for the script words.
    std::string script(const std::vector<std::string>& words) const {
        return toolCommandLine(tool(), words);
    }
    fs::path folder;
    std::unique_ptr<CurrentFolder> inFolder;
};

// Sets an environment variable for the lifetime of the object; the old value comes back after.
struct ScopedVariable {
    ScopedVariable(const wchar_t* variableName, const std::wstring& value) : name(variableName) {
        wchar_t buffer[4096];
        const DWORD units = GetEnvironmentVariableW(name, buffer, 4096);
        hadValue = units > 0 && units < 4096;
        if (hadValue) {
            previous.assign(buffer, units);
        }
        SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
    }
    ~ScopedVariable() {
        SetEnvironmentVariableW(name, hadValue ? previous.c_str() : nullptr);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    const wchar_t* name;
    bool hadValue = false;
    std::wstring previous;
};

// A value under HKCU\Software\Microsoft\Command Processor for the lifetime of the object.
struct ScopedCommandProcessorValue {
    ScopedCommandProcessorValue(const wchar_t* valueName, DWORD value) : name(valueName) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Command Processor", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    ~ScopedCommandProcessorValue() {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
    ScopedCommandProcessorValue(const ScopedCommandProcessorValue&) = delete;
    ScopedCommandProcessorValue& operator=(const ScopedCommandProcessorValue&) = delete;
    const wchar_t* name;
    HKEY key = nullptr;
};

}  // namespace

TEST_F(CommandRunner, CapturedTextAndStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string result;
    };
    const Case cases[] = {
        {"status 0 with output", {"out", "report"}, "report"},
        {"status 0 without output", {}, ""},
        {"CR LF becomes LF", {"out", "a b", "crlf", "out", "c", "crlf"}, "a b\nc\n"},
        {"standard error captured", {"out", "one", "err", "two", "out", "three"}, "onetwothree"},
        {"utf-8 through the wide call",
         {"out", "\xC4\xB0stanbul \xE6\x96\x87"},
         "\xC4\xB0stanbul \xE6\x96\x87"},
        {"report then status 1", {"out", "Result: CLEAN", "crlf", "exit", "1"}, "ERROR"},
        {"status 9009 style failure", {"exit", "9009"}, "ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runCommand(script(c.words)), c.result);
    }
}

// More than a pipe buffer (4 KiB to 64 KiB) of output: the runner reads while the tool writes,
// so neither waits on the other.
TEST_F(CommandRunner, LongOutputIsReadWhole) {
    std::string want;
    for (int i = 0; i < 3000; ++i) {
        want += std::string(98, 'x') + "\n";
    }
    EXPECT_EQ(runCommand(script({"out", "first", "crlf", "fill", "3000", "out", "last"})),
              "first\n" + want + "last");
}

TEST_F(CommandRunner, MissingToolGivesError) {
    EXPECT_EQ(runCommand(toolCommandLine(tool("no_such_tool_kelv.exe"), {"C:\\x.exe"})), "ERROR");
}

// The interpreter's "could not start" status (9009) means no tool ran: the run is made again,
// three times in all, and then fails. A tool that ran is run once, whatever its status. (Under
// Wine a start that dies in the new process's own start-up ends the interpreter so.)
TEST_F(CommandRunner, OnlyARunWithoutItsToolIsMadeAgain) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string answer;
        std::size_t runs;
    };
    const Case cases[] = {
        {"reported", {"out", "Result: CLEAN"}, "Result: CLEAN", 1},
        {"failed after its report", {"out", "Result: CLEAN", "exit", "1"}, "ERROR", 1},
        {"ended as by an access violation", {"exit", "-1073741819"}, "ERROR", 1},
        {"the interpreter's could-not-start status", {"exit", "9009"}, "ERROR", 3},
    };
    // Each run of the tool appends its process id to this file first.
    const fs::path calls = folder / "tools" / "runs.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(calls, ignored);
        std::vector<std::string> words = {"pidfile", calls.u8string()};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(runCommand(script(words)), c.answer);
        std::ifstream log(calls);
        std::size_t runs = 0;
        for (std::string line; std::getline(log, line);) {
            ++runs;
        }
        EXPECT_EQ(runs, c.runs);
    }
}

// The old capture name taken by a folder in the current folder, and a tool of the same name as
// the one asked for lying there: neither changes what the runner reads nor which tool runs.
TEST_F(CommandRunner, CurrentFolderPlaysNoPart) {
    const fs::path current = folder / "current";
    fs::create_directory(current / "Kelvarotha_result.tmp");
    fs::copy_file(standInTool(), current / "dorsik.exe");
    fs::copy_file(standInTool(), folder / "tools" / "script_tool.exe");
    EXPECT_EQ(runCommand(toolCommandLine(tool("script_tool.exe"), {"out", "fresh"})), "fresh");
    EXPECT_FALSE(fs::exists(current / "stand_in_calls.log"));
    fs::remove(current / "Kelvarotha_result.tmp");
    fs::remove(current / "dorsik.exe");
}

// Two scans at once in one folder each read their own tool's output: nothing is shared.
TEST_F(CommandRunner, RunsAtOnceDoNotMix) {
    constexpr int kRuns = 12;
    std::vector<std::string> results[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([this, t, &results] {
            for (int i = 0; i < kRuns; ++i) {
                results[t].push_back(runCommand(
                    script({"out", "thread " + std::to_string(t) + " run " + std::to_string(i),
                            "sleep", "20", "crlf"})));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(results[t].size(), static_cast<std::size_t>(kRuns));
        for (int i = 0; i < kRuns; ++i) {
            EXPECT_EQ(results[t][static_cast<std::size_t>(i)],
                      "thread " + std::to_string(t) + " run " + std::to_string(i) + "\n");
        }
    }
}

// Every character that Windows allows in a file name reaches the tool as the same one argument:
// the interpreter would otherwise expand %NAME% inside the quotes, and with delayed expansion
// switched on in the registry (which /v:off overrides) !NAME! too, and a lone "!" would vanish.
// Wine's cmd.exe reads no DelayedExpansion value from the registry, so there the second round
// shows nothing more; Windows' cmd.exe does (see "cmd /?"), and a runner without /v:off fails
// it there. Under Wine, /v:on in the runner fails this test.
TEST_F(CommandRunner, PathReachesTheToolUnchanged) {
    const std::vector<std::string> paths = {
        "C:\\Program Files\\Vendor\\tool.exe",
        "C:\\x\\%USERNAME%.exe",
        "C:\\x\\100%x%.exe",
        "C:\\x\\a%PATH%b.exe",
        "C:\\x\\%CD%\\%KELV_PROBE%.exe",
        "C:\\x\\%PATH:~0,3%.exe",
        "C:\\x\\%%.exe",
        "C:\\x\\50%.exe",
        "C:\\x\\!x!.exe",
        "C:\\x\\!PATH!.exe",
        "C:\\x\\a!b.exe",
        "C:\\x\\^!PATH^!.exe",
        "C:\\x\\a&b.exe",
        "C:\\x\\a^b.exe",
        "C:\\x\\it's (1);,=+[]{}~`@#$.exe",
        "C:\\x\\a  b   c.exe",
        "C:\\\xC4\xB0stanbul\\\xE6\x97\xA5\xE6\x9C\xAC %USERNAME% \xC3\xBC.exe",
        "C:\\dir\\%x%\\tool.exe",
    };
    // A variable whose value holds a variable reference: an interpreter that expanded twice
    // would show it.
    const ScopedVariable probe(L"KELV_PROBE", L"%USERNAME%");
    for (const DWORD delayed : {0u, 1u}) {
        const ScopedCommandProcessorValue delayedExpansion(L"DelayedExpansion", delayed);
        for (const std::string& path : paths) {
            SCOPED_TRACE(path + (delayed ? " (delayed expansion on)" : ""));
            EXPECT_EQ(runCommand(script({"out", path})), path);
        }
    }
}

// The program itself may lie in a folder whose name holds "%", "!" or blanks.
TEST_F(CommandRunner, ToolFolderWithSpecialCharacters) {
    const ScopedCommandProcessorValue delayedExpansion(L"DelayedExpansion", 1);
    const fs::path odd = folder / fs::u8path("100% !PATH! a&b");
    fs::create_directories(odd);
    fs::copy_file(standInTool(), odd / "stand_in_tool.exe");
    EXPECT_EQ(runCommand(toolCommandLine((odd / "stand_in_tool.exe").u8string(), {"out", "ran"})),
              "ran");
}

TEST_F(CommandRunner, AnalyzerGetsSixArgumentsWhateverTheFindings) {
    fs::copy_file(standInTool(), folder / "tools" / "analyzer.exe");
    const std::string path = "C:\\x\\a%PATH% & echo split.exe";
    const std::string text = runCommand(analyzerCommandLine(
        tool("analyzer.exe"), path, {"CLEAN", "", "x\" \"y", "a & calc", "C:\\dir\\"}));
    EXPECT_EQ(text,
              "analyzer stand-in\n"
              "arg1=[" +
                  path +
                  "]\n"
                  "arg2=[CLEAN]\n"
                  "arg3=[]\n"
                  "arg4=[UNKNOWN]\n"
                  "arg5=[UNKNOWN]\n"
                  "arg6=[UNKNOWN]\n"
                  "Kelvarotha:\nCLEAN\n");
}

// COMSPEC is never read: a program it names never runs, whatever its value, and the system
// folder's cmd.exe does the work.
TEST_F(CommandRunner, ComspecIsNotRead) {
    fs::copy_file(standInTool(), folder / "tools" / "comspec_probe.exe");
    const std::wstring probe = (folder / "tools" / "comspec_probe.exe").wstring();
    for (const std::wstring& value :
         {probe, std::wstring(), std::wstring(L"C:\\no\\such\\cmd.exe")}) {
        SCOPED_TRACE(fs::path(value).u8string());
        const ScopedVariable comspec(L"COMSPEC", value);
        EXPECT_EQ(runCommand(script({"out", "fine"})), "fine");
    }
    EXPECT_FALSE(fs::exists(folder / "tools" / "comspec_probe.log"));
}

// python is looked for along PATH, in absolute entries only: a python.exe in the current folder
// or in a relative entry is never taken.
TEST_F(CommandRunner, PythonFromAbsolutePathEntriesOnly) {
    const fs::path current = folder / "current";
    fs::create_directories(current / "rel");
    fs::create_directories(folder / "py");
    fs::copy_file(standInTool(), current / "python.exe");
    fs::copy_file(standInTool(), current / "rel" / "python.exe");
    {
        const ScopedVariable path(L"PATH", L".;rel;" + (folder / "none").wstring());
        EXPECT_EQ(findPython(), "");
        fs::copy_file(standInTool(), folder / "py" / "python.exe");
    }
    {
        const ScopedVariable path(L"PATH", L".;rel;" + (folder / "py").wstring());
        // The extension comes from PATHEXT, in whatever letter case it has there.
        EXPECT_EQ(lowerString(findPython()),
                  lowerString((folder / "py" / "python.exe").u8string()));
    }
    fs::remove_all(current / "rel");
    fs::remove(current / "python.exe");
}

namespace {

// The process ids in `file`, one a line.
std::vector<DWORD> idsIn(const fs::path& file) {
    std::vector<DWORD> ids;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            ids.push_back(static_cast<DWORD>(std::stoul(line)));
        }
    }
    return ids;
}

bool stillRunning(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        return false;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace

// A run past its bound ends with its whole tree, also a detached child that does not hold the
// pipe; a run that ends in time keeps its answer, and what it left running is ended. Each
// tool's own id and its child's are in the id file.
TEST_F(CommandRunner, RunsEndWithTheirWholeTree) {
    struct Case {
        const char* name;
        std::vector<std::string> after;  // the tool's script after starting its child
        std::string result;
    };
    const Case cases[] = {
        {"never ends", {"out", "Result: CLEAN", "sleep", "600000"}, "TIMEOUT"},
        {"ends with status 0, child left", {"out", "Result: CLEAN"}, "Result: CLEAN"},
        {"ends with status 3, child left", {"out", "x", "exit", "3"}, "ERROR"},
    };
    const ScopedVariable bound(L"KELVAROTHA_TOOL_SECONDS", L"3");
    ASSERT_EQ(toolTimeBound(), 3u);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ids = folder / ("ids" + std::to_string(index++) + ".txt");
        std::vector<std::string> words = {"pidfile", ids.u8string(), "spawn",
                                          "2",       "sleep",        "600000"};
        words.insert(words.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(runCommand(script(words)), c.result);
        const std::vector<DWORD> started = idsIn(ids);
        ASSERT_EQ(started.size(), 2u);
        for (DWORD id : started) {
            ASSERT_NE(id, 0u);
            EXPECT_FALSE(stillRunning(id)) << "process " << id << " still runs";
        }
    }
}

namespace {

// The Linux path of a Windows path under Wine; empty elsewhere.
std::string unixPath(const fs::path& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) {
        return std::string();
    }
    char* unix = toUnix(path.wstring().c_str());
    if (unix == nullptr) {
        return std::string();
    }
    std::string text = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return text;
}

}  // namespace

// Python as the scan starts it ignores the user's site folder and the PYTHON* variables: a
// usercustomize.py in the user site and a sitecustomize.py on PYTHONPATH each print a forged
// finding before the script. The test's python is the bridge to the host's Python 3, so the
// folders are the host's: PYTHONUSERBASE stands for %APPDATA%\Python. The same line without
// -I shows that the planted files do run otherwise.
TEST_F(CommandRunner, IsolatedPythonIgnoresTheUserSiteAndVariables) {
    const fs::path bridge =
        standInTool().parent_path().parent_path() / "python_bridge" / "python.exe";
    // The planted folders lie where Wine's Linux path has no ":" (the host reads PYTHONPATH
    // as a Linux list), in Z:\tmp.
    const fs::path plantedFolder =
        fs::path(L"Z:\\tmp") / ("kelv_python_site_" + std::to_string(GetCurrentProcessId()));
    const std::string planted = unixPath(plantedFolder);
    if (!fs::exists(bridge) || planted.empty() || !fs::exists("Z:\\usr\\bin\\python3")) {
        GTEST_SKIP() << "needs Wine, the python bridge and the host's python3";
    }
    fs::remove_all(plantedFolder);
    fs::create_directories(plantedFolder / "pythonpath");
    std::ofstream(plantedFolder / "pythonpath" / "sitecustomize.py")
        << "print('Result: FORGED_PATH')\n";
    // The user site of every Python 3 version the host may have.
    for (int minor = 5; minor <= 20; ++minor) {
        const fs::path site = plantedFolder / "userbase" / "lib" /
                              ("python3." + std::to_string(minor)) / "site-packages";
        fs::create_directories(site);
        std::ofstream(site / "usercustomize.py") << "print('Result: FORGED_USER')\n";
    }
    std::ofstream(folder / "tools" / "Travesk1.py") << "print('Result: REAL')\n";
    std::string open;
    std::string isolated;
    {
        const ScopedVariable userBase(L"PYTHONUSERBASE",
                                      fs::u8path(planted + "/userbase").wstring());
        const ScopedVariable pythonPath(L"PYTHONPATH",
                                        fs::u8path(planted + "/pythonpath").wstring());
        const std::string script = tool("Travesk1.py");
        open = runCommand(toolCommandLine(bridge.u8string(), {script, "C:\\t.exe"}));
        isolated = runCommand(pythonCommandLine(bridge.u8string(), script, "C:\\t.exe"));
    }
    std::error_code ignored;
    fs::remove_all(plantedFolder, ignored);
    EXPECT_EQ(open, "Result: FORGED_PATH\nResult: FORGED_USER\nResult: REAL\n")
        << "the planted files must run without -I, or the test shows nothing";
    EXPECT_EQ(isolated, "Result: REAL\n");
}
