#pragma once

#include <string>
#include <vector>

#include "application.h"
#include "pipeline.h"

// kelvarotha-check's decisions, apart from the machine: which files below a folder are
// checked, what a check's verdict was, and the exit status.

// True when the file at `path` (WTF-8) begins as a PE image: "MZ", and the signature "PE\0\0"
// at the offset that its e_lfanew field gives. Reads those 64 + 4 bytes only; false for a file
// that cannot be opened or read, is shorter, or holds anything else.
bool isPeFile(const std::string& path);

// Prints the program's block exactly as the scan does (analyzeApplication) and returns its
// verdict: the one the deciding tool's output gives, read as the block's FINAL_VERDICT line
// reads it, or "UNKNOWN" when the deciding tool did not run (one of the scanner's own
// programs, a path no command can carry, no tools folder).
std::string checkApplication(const Application& application,
                             const ToolPaths& tools,
                             const CommandRunner& runCommand);

// The exit status for a run's verdicts, as command-line scanners give it: 1 when any is
// SUSPICIOUS, else 2 when any is not CLEAN, else 0 (nothing checked included).
int checkStatus(const std::vector<std::string>& verdicts);

// `path` with its trailing separators removed ("D:\" becomes "D:", which the walk extends to
// "D:\name"), so that the paths found below a folder hold one separator at each step.
std::string withoutTrailingSeparators(const std::string& path);
