// Stands in for the emulator in the launcher tests: records the command line it was given and
// its working directory in the file named by STAND_IN_QEMU_LOG, then ends (after
// STAND_IN_QEMU_HOLD_MS milliseconds, when set, to show that the launcher does not wait).
#include <string>

#include "utf8_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::wstring logPath;
    if (!readVariable(L"STAND_IN_QEMU_LOG", logPath) || logPath.empty()) {
        return 3;
    }
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    std::wstring directory(needed, L'\0');
    directory.resize(GetCurrentDirectoryW(needed, directory.data()));

    const std::string text =
        "cmdline=" + toUtf8(GetCommandLineW()) + "\ncwd=" + toUtf8(directory) + "\n";
    // Written under another name first, so a reader never sees half a log.
    const std::wstring partPath = logPath + L".part";
    const HANDLE file = CreateFileW(partPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 3;
    }
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || !MoveFileExW(partPath.c_str(), logPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return 3;
    }

    std::wstring hold;
    if (readVariable(L"STAND_IN_QEMU_HOLD_MS", hold) && !hold.empty()) {
        Sleep(static_cast<DWORD>(std::stoul(hold)));
    }
    return 0;
}
