#pragma once

#include <string>

// The capture file, relative to the current directory.
inline constexpr const char* kCaptureFileName = "Kelvarotha_result.tmp";

// The line the command interpreter runs: the command line, then standard output redirected
// into the quoted capture file and standard error joined to it.
std::string shellLineFor(const std::string& commandLine);

// Runs the shell line of `commandLine` through the command interpreter, with its AutoRun
// commands off (cmd.exe /d /c), waits for it, and returns everything the command wrote (read in
// text mode, so CR LF arrives as LF) after removing the capture file. Returns "ERROR" when the
// interpreter cannot be started or reports a non-zero status (the capture file is then left
// alone) and "NO_RESULT" when the capture file cannot be opened. The line is WTF-8 and reaches
// the interpreter as the same UTF-16; the runner quotes and escapes nothing itself.
//
// The interpreter is the one the COMSPEC variable names, as the runtime's system function
// takes it; when that is unset or cannot be started, cmd.exe in the system folder.
std::string runCommand(const std::string& commandLine);
