// Finds the message box whose caption is the first argument (waiting up to ten seconds for it)
// and prints what it shows, one "key=value" line each, in UTF-8:
//   text=     the message, as the box's static control holds it
//   buttons=  the captions of its visible buttons, separated by "|"
//   icon=     the screen rectangle of its visible icon as x,y,width,height (empty without one)
//   owner=    "none" when the box has no owner window
// Ends with 1 when no such box appears.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "utf8_win.h"

namespace {

struct BoxContent {
    std::wstring text;
    std::wstring buttons;
    std::string icon;
    int textControls = 0;
};

std::wstring windowText(HWND window) {
    // WM_GETTEXT is marshalled across processes, so the box's own text comes back.
    wchar_t buffer[4096] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, sizeof(buffer) / sizeof(buffer[0]),
                        reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &length);
    return std::wstring(buffer, length);
}

BOOL CALLBACK collect(HWND child, LPARAM data) {
    auto& content = *reinterpret_cast<BoxContent*>(data);
    if (!IsWindowVisible(child)) {
        return TRUE;
    }
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    const std::wstring kind = className;
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
    if (_wcsicmp(kind.c_str(), L"Button") == 0) {
        if (!content.buttons.empty()) {
            content.buttons += L"|";
        }
        content.buttons += windowText(child);
    } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON) {
            RECT rect{};
            GetWindowRect(child, &rect);
            content.icon = std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                           std::to_string(rect.right - rect.left) + "," +
                           std::to_string(rect.bottom - rect.top);
        } else {
            const std::wstring text = windowText(child);
            if (!text.empty()) {
                content.text = text;
                ++content.textControls;
            }
        }
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2) {
        return 2;
    }
    HWND box = nullptr;
    for (int attempt = 0; attempt < 100 && box == nullptr; ++attempt) {
        box = FindWindowW(L"#32770", argv[1]);
        if (box == nullptr) {
            Sleep(100);
        }
    }
    if (box == nullptr) {
        std::puts("no box");
        return 1;
    }
    BoxContent content;
    EnumChildWindows(box, collect, reinterpret_cast<LPARAM>(&content));
    std::printf("text=%s\n", toUtf8(content.text).c_str());
    std::printf("textControls=%d\n", content.textControls);
    std::printf("buttons=%s\n", toUtf8(content.buttons).c_str());
    std::printf("icon=%s\n", content.icon.c_str());
    std::printf("owner=%s\n", GetWindow(box, GW_OWNER) == nullptr ? "none" : "some");
    return 0;
}
