#pragma once

#include <string>

// The capture file, relative to the current directory.
inline constexpr const char* kCaptureFileName = "Kelvarotha_result.tmp";

// Runs `commandLine` through the command interpreter with standard output and standard error
// redirected together into the capture file, waits for it, and returns everything it wrote
// (read in text mode, so CR LF arrives as LF) after removing the file. Returns "ERROR" when the
// interpreter reports a non-zero status (the capture file is then left alone) and "NO_RESULT"
// when the capture file cannot be opened. The line is UTF-8 and reaches the interpreter as
// UTF-16; the runner quotes and escapes nothing itself.
std::string runCommand(const std::string& commandLine);
