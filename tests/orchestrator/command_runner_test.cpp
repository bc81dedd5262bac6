#include "command_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "win_test_support.h"

namespace fs = std::filesystem;

namespace {

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each test runs in its own folder holding a copy of the stand-in tool, so the capture file and
// the tool are found there as the scan finds them in its current folder.
class CommandRunner : public ::testing::Test {
   protected:
    void SetUp() override {
        folder = freshFolder("kelv_runner");
        fs::copy_file(standInTool(), folder / "stand_in_tool.exe");
        inFolder = std::make_unique<CurrentFolder>(folder);
    }
    void TearDown() override {
        inFolder.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path capture() const {
        return folder / kCaptureFileName;
    }
    fs::path folder;
    std::unique_ptr<CurrentFolder> inFolder;
};

}  // namespace

TEST_F(CommandRunner, CapturedTextAndStatus) {
    struct Case {
        const char* name;
        std::string command;
        std::string result;
        bool captureLeft;
        std::string captureText;  // checked when the capture file is left
    };
    const Case cases[] = {
        {"status 0 with output", "stand_in_tool.exe out report", "report", false, ""},
        {"status 0 without output", "stand_in_tool.exe", "", false, ""},
        {"CR LF becomes LF", "stand_in_tool.exe out \"a b\" crlf out c crlf", "a b\nc\n", false,
         ""},
        {"standard error captured", "stand_in_tool.exe out one err two out three", "onetwothree",
         false, ""},
        {"utf-8 through the wide call", "stand_in_tool.exe out \"\xC4\xB0stanbul \xE6\x96\x87\"",
         "\xC4\xB0stanbul \xE6\x96\x87", false, ""},
        {"report then status 1", "stand_in_tool.exe out \"Result: CLEAN\" crlf exit 1", "ERROR",
         true, "Result: CLEAN\r\n"},
        {"status 9009 style failure", "stand_in_tool.exe exit 9009", "ERROR", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(capture());
        EXPECT_EQ(runCommand(c.command), c.result);
        EXPECT_EQ(fs::exists(capture()), c.captureLeft);
        if (c.captureLeft) {
            EXPECT_EQ(fileText(capture()), c.captureText);
        }
    }
}

TEST_F(CommandRunner, MissingCommandGivesErrorAndLeavesTheComplaint) {
    EXPECT_EQ(runCommand("no_such_tool_kelv.exe \"C:\\x.exe\""), "ERROR");
    ASSERT_TRUE(fs::exists(capture()));
    EXPECT_FALSE(fileText(capture()).empty());
}

TEST_F(CommandRunner, ExistingCaptureFileIsOverwrittenThenRemoved) {
    writeFile(capture(), "stale text from an earlier run that is longer\r\n");
    EXPECT_EQ(runCommand("stand_in_tool.exe out fresh"), "fresh");
    EXPECT_FALSE(fs::exists(capture()));
}

TEST_F(CommandRunner, CaptureFileThatCannotBeCreatedGivesNoFinding) {
    // A folder in the capture file's place. Windows' cmd.exe reports the failed redirection
    // with status 1 ("ERROR"); Wine's reports 0, and the runner then cannot open the capture
    // file ("NO_RESULT"). Either way no tool output is taken and the folder stays.
    fs::create_directory(capture());
    const std::string result = runCommand("stand_in_tool.exe out x");
    EXPECT_TRUE(result == "ERROR" || result == "NO_RESULT") << result;
    EXPECT_TRUE(fs::is_directory(capture()));
}

// Every character that Windows allows in a file name reaches the tool as the same one argument:
// the interpreter would otherwise expand %NAME% inside the quotes.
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
        "C:\\x\\a&b.exe",
        "C:\\x\\a^b.exe",
        "C:\\x\\it's (1);,=+[]{}~`@#$.exe",
        "C:\\x\\a  b   c.exe",
        "C:\\\xC4\xB0stanbul\\\xE6\x97\xA5\xE6\x9C\xAC %USERNAME% \xC3\xBC.exe",
        "C:\\dir\\%x%\\tool.exe",
    };
    // A variable whose value holds a variable reference: an interpreter that expanded twice
    // would show it.
    SetEnvironmentVariableW(L"KELV_PROBE", L"%USERNAME%");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string command = toolCommandLine("stand_in_tool.exe out", path);
        std::string result = runCommand(command);
        if (result == "ERROR" || result == "NO_RESULT") {
            // Under Wine on a busy machine a command now and then gives no answer at all; that
            // says nothing of how the path was written, so it is shown and run once more. A
            // path that arrives changed fails at once.
            std::cout << "note: no answer once for " << path
                      << ", captured: " << (fs::exists(capture()) ? fileText(capture()) : "(none)")
                      << "\n";
            result = runCommand(command);
        }
        EXPECT_EQ(result, path) << "captured: "
                                << (fs::exists(capture()) ? fileText(capture()) : "(none)");
    }
    SetEnvironmentVariableW(L"KELV_PROBE", nullptr);
}

TEST_F(CommandRunner, AnalyzerGetsSixArgumentsWhateverTheFindings) {
    fs::copy_file(folder / "stand_in_tool.exe", folder / "analyzer.exe");
    const std::string path = "C:\\x\\a%PATH% & echo split.exe";
    const std::string text =
        runCommand(analyzerCommandLine(path, {"CLEAN", "", "x\" \"y", "a & calc", "C:\\dir\\"}));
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

namespace {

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

}  // namespace

// The interpreter is the one COMSPEC names, started with AutoRun off (/d) and the shell line
// exactly as the runner builds it. (Wine's cmd.exe ignores a registry AutoRun entry, so the
// switch is shown here, on the command line the interpreter gets.)
TEST_F(CommandRunner, InterpreterFromComspecWithAutoRunOff) {
    fs::copy_file(folder / "stand_in_tool.exe", folder / "comspec_probe.exe");
    const std::wstring probe = (folder / "comspec_probe.exe").wstring();
    {
        const ScopedVariable comspec(L"COMSPEC", probe);
        // The probe runs nothing, so no capture file appears.
        EXPECT_EQ(runCommand("stand_in_tool.exe out \"a b\""), "NO_RESULT");
    }
    EXPECT_EQ(fileText(folder / "comspec_probe.log"),
              "\"" + fs::path(probe).u8string() +
                  "\" /d /c stand_in_tool.exe out \"a b\" > \"Kelvarotha_result.tmp\" 2>&1\n");
}

TEST_F(CommandRunner, SystemFolderInterpreterWhenComspecFails) {
    const std::vector<std::wstring> values = {L"", L"C:\\no\\such\\cmd.exe"};
    for (const std::wstring& value : values) {
        SCOPED_TRACE(fs::path(value).u8string());
        const ScopedVariable comspec(L"COMSPEC", value);
        EXPECT_EQ(runCommand("stand_in_tool.exe out fine"), "fine");
    }
}
