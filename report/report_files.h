#pragma once

#include <cstddef>
#include <string>

// kelvarotha-report's input and output files: report_files_win.cpp opens them by their UTF-16
// names and reads standard input in binary mode; report_files_posix.cpp for the native build.

// Reads up to `count` bytes of standard input, unchanged (no CR LF turned into LF, no Ctrl+Z
// taken as the end), into `out`. Returns how many were read: 0 at the end or after a failure.
std::size_t readStandardInput(char* out, std::size_t count);

// Writes `bytes` as the whole content of the file at `path` (WTF-8), replacing any file there.
// False when the file cannot be created or written.
bool writeWholeFile(const std::string& path, const std::string& bytes);
