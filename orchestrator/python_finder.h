#pragma once

#include <string>

// Windows only, like the program that calls it (python_finder_win.cpp).

// The full path of the python interpreter: findOnPath of "python" along this process's PATH and
// PATHEXT, a file being a path that exists and is no folder. Empty when none is found.
std::string findPython();
