#pragma once

#include <functional>
#include <string>

#include "application.h"

// Runs one tool command line and returns its captured text, "ERROR" or "NO_RESULT".
using CommandRunner = std::function<std::string(const std::string& commandLine)>;

// Prints one program's block: name, path and protected-folder flag; for one of the system's own
// programs a skip notice and nothing more; otherwise the five analyzers' findings, the deciding
// tool's whole output, the final verdict and the process-protection line(s). The tools run one
// after the other through `runCommand`.
void analyzeApplication(const Application& application, const CommandRunner& runCommand);
