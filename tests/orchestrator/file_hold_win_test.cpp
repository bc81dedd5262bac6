/*
 * Checks on real files that a held program stays open to readers, closed to writers and comparable
 * with its earlier state. The first test holds a ten-byte file, tries a table of opens plus delete
 * and rename calls against it, then turns the order round so that a writer is there before the
 * hold. The second holds the image of a process that is still running. Inner blocks set how long
 * each hold lasts, so moving a statement across a closing brace changes what it tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file_hold.h"
#include "file_stream.h"
#include "win_test_support.h"

// The hold under Wine, against the sharing rules of CreateFile: while the scan holds a program
// for reading with reading shared only, every open that asks to write, append or delete fails
// with a sharing violation, the tools' own open (read access, sharing reading and writing)
// succeeds, and so does an open for attributes only. A running program can be held.
namespace {

namespace fs = std::filesystem;

// The handle must stay declared before the error: members are initialised in that order, so
// GetLastError is read straight after CreateFileW. A successful open records 0.
struct Opened {
    HANDLE handle;
    DWORD error;
    explicit Opened(const fs::path& path, DWORD access, DWORD share)
        : handle(CreateFileW(
              path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
          error(handle == INVALID_HANDLE_VALUE ? GetLastError() : 0) {}
    // Closing here ends each table row's open before the next begins; a handle left over could
    // cause a refusal through its own share mode.
    ~Opened() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

TEST(FileHold, OthersMayOnlyRead) {
    const fs::path folder = freshFolder("kelv_file_hold");
    const fs::path program = folder / "held.exe";
    const fs::path other = folder / "other.exe";
    // The temporary stream closes at the end of the statement, so the ten bytes are written and no
    // writer is left to block the hold.
    std::ofstream(program, std::ios::binary) << "MZ program";
    std::ofstream(other, std::ios::binary) << "MZ other";
    {
        HeldFile held;
        ASSERT_TRUE(holdFile(program.u8string(), held));
        EXPECT_TRUE(held.known);
        EXPECT_EQ(held.before.size, 10u);
        // Sharing is checked both ways: a new open must also share the access that existing
        // handles have, which is why plain reading with share 0 is refused.
        const struct {
            const char* name;
            DWORD access;
            DWORD share;
            bool opens;
        } cases[] = {
            {"the tools' open: read, sharing reading and writing", GENERIC_READ,
             FILE_SHARE_READ | FILE_SHARE_WRITE, true},
            {"read, sharing everything", GENERIC_READ, kShareAll, true},
            {"read, sharing nothing: would deny the hold's reading", GENERIC_READ, 0, false},
            {"write", GENERIC_WRITE, kShareAll, false},
            {"append", FILE_APPEND_DATA, kShareAll, false},
            {"delete (rename, replace)", DELETE, kShareAll, false},
            {"attributes only", FILE_READ_ATTRIBUTES, kShareAll, true},
            {"attributes written", FILE_WRITE_ATTRIBUTES, kShareAll, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Opened opened(program, c.access, c.share);
            EXPECT_EQ(opened.handle != INVALID_HANDLE_VALUE, c.opens);
            if (!c.opens) {
                EXPECT_EQ(opened.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            }
        }
        InputFile tool;
        EXPECT_TRUE(openInputFile(program.u8string(), ReadPattern::Sequential, tool));
        FileState now;
        ASSERT_TRUE(readFileState(program.u8string(), now));
        EXPECT_TRUE(held.before == now);
        EXPECT_FALSE(DeleteFileW(program.c_str()));
        EXPECT_FALSE(MoveFileExW(program.c_str(), (folder / "moved.exe").c_str(), 0));
        // Replacing has to remove the held target, so it fails although the source file is not
        // held.
        EXPECT_FALSE(MoveFileExW(other.c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(fileChanged(held, true, now));
    }
    // Released with its block: the file can be written again.
    const Opened writer(program, GENERIC_WRITE, kShareAll);
    EXPECT_NE(writer.handle, INVALID_HANDLE_VALUE);
    {
        // A writer came first: no hold, but the state is read for the comparison.
        HeldFile held;
        EXPECT_FALSE(holdFile(program.u8string(), held));
        EXPECT_TRUE(held.known);
        DWORD written = 0;
        // Two bytes overwrite the leading "MZ" and the size stays 10, so size alone cannot reveal
        // this change.
        ASSERT_TRUE(WriteFile(writer.handle, "XX", 2, &written, nullptr));
        FileState now;
        ASSERT_TRUE(readFileState(program.u8string(), now));
        EXPECT_TRUE(fileChanged(held, true, now));
    }
    removeTree(folder);
}

TEST(FileHold, ARunningProgramCanBeHeldAndRead) {
    const fs::path folder = freshFolder("kelv_file_hold_running");
    const fs::path program = folder / "running.exe";
    fs::copy_file(standInTool(), program);
    // CreateProcessW may modify the command line, so it needs a writable buffer; the quotes keep a
    // path with spaces in one piece.
    std::wstring line = L"\"" + program.wstring() + L"\" sleep 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info));
    {
        HeldFile held;
        // These checks are EXPECT, not ASSERT, so that a failure still reaches the code that ends
        // the process.
        EXPECT_TRUE(holdFile(program.u8string(), held));
        InputFile tool;
        EXPECT_TRUE(openInputFile(program.u8string(), ReadPattern::Positioned, tool));
        FileState now;
        EXPECT_TRUE(readFileState(program.u8string(), now));
        EXPECT_FALSE(fileChanged(held, true, now));
    }
    TerminateProcess(info.hProcess, 0);
    // Termination is asynchronous, and the program's file cannot be deleted while its image is
    // still in use.
    WaitForSingleObject(info.hProcess, 5000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    removeTree(folder);
}
