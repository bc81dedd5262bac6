#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Defined by each console program: its whole run. `args` holds the command-line arguments in
// UTF-8, args[0] being the program's own name. The return value is the exit status.
int runProgram(const std::vector<std::string>& args);

// Writes `text` to standard output byte for byte (the entry point has put it in binary mode)
// and flushes it, so each piece is out at once, also into a pipe.
inline void printText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
