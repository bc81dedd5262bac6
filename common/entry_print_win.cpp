#include <cstdio>
#include <string>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "entry_print.h"
#include "wtf8.h"

void printText(const std::string& text) {
    // A console shows bytes in its OEM code page (437, 857, ...), so UTF-8 names would turn to
    // mojibake there. GetConsoleMode succeeds only for a console handle: then the text goes
    // through WriteConsoleW as UTF-16. A file or pipe gets the very bytes.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
        std::fflush(stdout);
        const std::u16string units = consoleUnits(text);
        std::size_t at = 0;
        while (at < units.size()) {
            // Pieces of a bounded size: older consoles refuse one very large write.
            constexpr std::size_t kPiece = 8192;
            const std::size_t piece = units.size() - at < kPiece ? units.size() - at : kPiece;
            DWORD written = 0;
            if (!WriteConsoleW(output, reinterpret_cast<const wchar_t*>(units.data() + at),
                               static_cast<DWORD>(piece), &written, nullptr) ||
                written == 0) {
                return;
            }
            at += written;
        }
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
