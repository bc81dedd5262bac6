#pragma once

#include <string>
#include <vector>

// Every program prints through printText.
#include "entry_print.h"

// Defined by each console program: its whole run. `args` holds the command-line arguments in
// UTF-8, args[0] being the program's own name. The return value is the exit status.
int runProgram(const std::vector<std::string>& args);
