#include <string>
#include <vector>

#include "console_title.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "win_text.h"

namespace {

bool hasConsole = false;
std::wstring keptTitle;

BOOL WINAPI restoreOnBreak(DWORD) {
    endConsoleTitle();
    // Not handled: the default handler still ends the process.
    return FALSE;
}

}  // namespace

bool beginConsoleTitle() {
    // CONOUT$ opens only when the process is attached to a console, whatever its standard
    // handles point at; a scan redirected to a file still has its window.
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    const bool isConsole = GetConsoleMode(console, &mode) != 0;
    CloseHandle(console);
    if (!isConsole) {
        return false;
    }
    // The title may be up to 64 KiB; a longer one is kept cut short.
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD length = GetConsoleTitleW(buffer.data(), static_cast<DWORD>(buffer.size()));
    keptTitle.assign(buffer.data(), length < buffer.size() ? length : buffer.size() - 1);
    hasConsole = true;
    SetConsoleCtrlHandler(restoreOnBreak, TRUE);
    return true;
}

void showConsoleTitle(const std::string& title) {
    if (!hasConsole) {
        return;
    }
    std::wstring wide;
    if (!wideText(title, wide)) {
        return;
    }
    SetConsoleTitleW(wide.c_str());
}

void endConsoleTitle() {
    if (!hasConsole) {
        return;
    }
    SetConsoleTitleW(keptTitle.c_str());
}
