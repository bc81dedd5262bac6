#pragma once

#include <string>

// Writes `text` to standard output and flushes it, so each piece is out at once, also into a
// pipe. A file or pipe gets the bytes unchanged (the entry point has put standard output in
// binary mode). On Windows a console gets the text as UTF-16 through WriteConsoleW (see
// consoleUnits), so that it shows every name, not the OEM code page's reading of UTF-8.
void printText(const std::string& text);
