#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lower_string.h"
#include "process_lookup.h"
#include "process_report.h"
#include "win_test_support.h"
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

namespace fs = std::filesystem;

namespace {

// Starts `program` with "sleep 60000" so it runs through the test; ends it on destruction.
struct Sleeper {
    explicit Sleeper(const fs::path& program) {
        std::wstring commandLine = L"\"" + program.wstring() + L"\" sleep 60000";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &startup, &info) != 0;
    }
    ~Sleeper() {
        if (started) {
            TerminateProcess(info.hProcess, 0);
            WaitForSingleObject(info.hProcess, 5000);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    std::uint32_t id() const {
        return info.dwProcessId;
    }
    bool started = false;
    PROCESS_INFORMATION info{};
};

std::vector<std::uint32_t> snapshotOrder() {
    std::vector<std::uint32_t> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

std::string reportFor(const std::string& path) {
    testing::internal::CaptureStdout();
    reportRunningProcess(Application{"x.exe", path});
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class ProcessLookup : public ::testing::Test {
   protected:
    void SetUp() override {
        folder = freshFolder("kelv_lookup");
        // A non-ASCII folder name: the path goes UTF-8 -> UTF-16 and back on the way.
        program = folder /
                  fs::u8path(
                      "\xC3\x9C"
                      "n\xC3\xAF \xE6\x96\x87") /
                  "Sleeper.exe";
        fs::create_directories(program.parent_path());
        fs::copy_file(standInTool(), program);
    }
    void TearDown() override {
        removeTree(folder);
    }
    fs::path folder;
    fs::path program;
};

}  // namespace

TEST_F(ProcessLookup, FindsTheRunningProgramWithItsId) {
    Sleeper sleeper(program);
    ASSERT_TRUE(sleeper.started);

    std::string imagePath;
    ASSERT_TRUE(getProcessPath(sleeper.id(), imagePath));
    EXPECT_EQ(lowerString(imagePath), lowerString(program.u8string()));

    std::uint32_t found = 0;
    ASSERT_TRUE(findExactRunningProcess(program.u8string(), found));
    EXPECT_EQ(found, sleeper.id());

    // Only ASCII letter case differs: still the same file.
    std::string otherCase = program.u8string();
    for (char& c : otherCase) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    found = 0;
    ASSERT_TRUE(findExactRunningProcess(otherCase, found));
    EXPECT_EQ(found, sleeper.id());

    EXPECT_EQ(reportFor(program.u8string()), "ProcessProtection=RUNNING_SUSPICIOUS\nProcessID=" +
                                                 std::to_string(sleeper.id()) + "\n");
}

TEST_F(ProcessLookup, NotRunningLeavesTheIdAlone) {
    Sleeper other(program);
    ASSERT_TRUE(other.started);
    const fs::path idle = program.parent_path() / "Idle.exe";
    fs::copy_file(program, idle);

    std::uint32_t found = 12345;
    EXPECT_FALSE(findExactRunningProcess(idle.u8string(), found));
    EXPECT_EQ(found, 12345u);
    EXPECT_EQ(reportFor(idle.u8string()), "ProcessProtection=NOT_RUNNING\n");
    // A longer name that begins with the running one's path is another file.
    EXPECT_EQ(reportFor(program.u8string() + ".exe"), "ProcessProtection=NOT_RUNNING\n");
}

TEST_F(ProcessLookup, TwoProcessesFromOneFileGiveTheFirstInSnapshotOrder) {
    Sleeper first(program);
    Sleeper second(program);
    ASSERT_TRUE(first.started && second.started);

    std::uint32_t expected = 0;
    for (std::uint32_t id : snapshotOrder()) {
        if (id == first.id() || id == second.id()) {
            expected = id;
            break;
        }
    }
    ASSERT_NE(expected, 0u);
    std::uint32_t found = 0;
    ASSERT_TRUE(findExactRunningProcess(program.u8string(), found));
    EXPECT_EQ(found, expected);
}

TEST(ProcessReport, ProgramBelowWindowsIsNeverLookedUp) {
    // The program runs from below C:\Windows, so a lookup would find it; the report must say
    // OS_PROTECTED without one.
    const fs::path program = fs::path(L"C:\\windows\\temp") /
                             (L"kelv_sleeper_" + std::to_wstring(GetCurrentProcessId()) + L".exe");
    fs::copy_file(standInTool(), program, fs::copy_options::overwrite_existing);
    {
        Sleeper sleeper(program);
        ASSERT_TRUE(sleeper.started);
        std::uint32_t found = 0;
        ASSERT_TRUE(findExactRunningProcess(program.u8string(), found));
        EXPECT_EQ(reportFor(program.u8string()), "ProcessProtection=OS_PROTECTED\n");
    }
    std::error_code ignored;
    fs::remove(program, ignored);
}

// Six folders of 45 letters: the image path is far past the 260 units of MAX_PATH, which
// neither a fixed buffer nor the runtime's path functions would take.
TEST_F(ProcessLookup, ProgramOnALongPathIsFoundWithItsId) {
    std::wstring extended = L"\\\\?\\" + folder.wstring();
    for (wchar_t letter = L'a'; letter < L'g'; ++letter) {
        extended += L"\\" + std::wstring(45, letter);
        CreateDirectoryW(extended.c_str(), nullptr);
    }
    extended += L"\\LongSleeper.exe";
    ASSERT_TRUE(CopyFileW(standInTool().c_str(), extended.c_str(), FALSE));
    const fs::path plain = extended.substr(4);
    ASSERT_GT(plain.wstring().size(), 300u);

    // Windows starts the "\\?\" form. Wine 8's CreateProcessW finds no program past
    // MAX_PATH in either form (the scan test starts one through Wine's loader instead).
    Sleeper sleeper(plain);
    std::unique_ptr<Sleeper> extendedSleeper;
    if (!sleeper.started) {
        extendedSleeper = std::make_unique<Sleeper>(extended);
    }
    const Sleeper& running = sleeper.started ? sleeper : *extendedSleeper;
    if (!running.started) {
        GTEST_SKIP() << "CreateProcessW cannot start a program past MAX_PATH here (error "
                     << GetLastError() << ")";
    }
    std::string imagePath;
    ASSERT_TRUE(getProcessPath(running.id(), imagePath));
    EXPECT_GT(imagePath.size(), 300u);
    EXPECT_EQ(reportFor(plain.u8string()), "ProcessProtection=RUNNING_SUSPICIOUS\nProcessID=" +
                                               std::to_string(running.id()) + "\n");
}
