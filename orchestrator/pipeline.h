#pragma once

#include <functional>
#include <string>

#include "application.h"

// Runs one tool command line and returns its captured text, "ERROR", "NO_RESULT" or "TIMEOUT".
using CommandRunner = std::function<std::string(const std::string& commandLine)>;

// Where the tools are: the folder of the running kelvarotha.exe, which holds the programs and
// the script of the check table (check_table.h) and the deciding tool, and the full path of the
// python interpreter found along PATH. Either is empty when it is unknown; its tools then give
// the finding of a tool that failed. `pythonRefused`: python was found but may not run (an
// elevated scan and a python that a non-administrator can change); it is then never started.
struct ToolPaths {
    std::string folder;
    std::string python;
    bool pythonRefused = false;
};

// What the deciding tool gets for a finding: "TIMEOUT" when the tool's run passed its time
// bound (the scan prints UNKNOWN, the deciding tool learns that the tool was stopped), the
// finding otherwise.
std::string findingForAnalyzer(const std::string& toolOutput, const std::string& finding);

// Prints one program's block: name, path and protected-folder flag; for one of the system's own
// programs a skip notice and nothing more; otherwise the findings of the five checks of the
// check table (check_table.h), in its order, the deciding tool's whole output, the final verdict
// and the process-protection line(s). Python starts isolated (pythonCommandLine); a refused
// python is not started, its line reads UNKNOWN and the deciding tool gets PYTHON_NOT_RUN in its
// place. A tool stopped at its time bound reads UNKNOWN and the deciding tool gets TIMEOUT. The
// tools run one after the other through `runCommand`, each named by its full path. A program
// whose path the interpreter cannot carry (see canCarry) starts no command: every tool counts as
// failed.
void analyzeApplication(const Application& application,
                        const ToolPaths& tools,
                        const CommandRunner& runCommand);
