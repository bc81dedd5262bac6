#pragma once

#include <string>

// Windows only: the console window's title (console_title_win.cpp). The text of each title is
// made by the portable scan_title.h.

// Keeps the console's current title so that endConsoleTitle can put it back, and returns true;
// false when the process has no console (started detached, by a service or a scheduled task
// without a window): then showConsoleTitle and endConsoleTitle do nothing. Whether standard
// output is redirected makes no difference: the console is asked through CONOUT$.
bool beginConsoleTitle();

// Shows `title` (WTF-8) as the console's title, once beginConsoleTitle has found a console.
void showConsoleTitle(const std::string& title);

// Puts back the title that beginConsoleTitle kept. Also done when the scan is ended by Ctrl+C,
// Ctrl+Break or the closing of its window.
void endConsoleTitle();
