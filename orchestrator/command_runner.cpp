#include "command_runner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

std::string runCommand(const std::string& commandLine) {
    const std::string shellLine = commandLine + " > \"" + std::string(kCaptureFileName) + "\" 2>&1";
    // The wide form of system: the narrow one would squeeze the line through the ANSI code page,
    // and a path with letters outside it would reach the tools as another file.
    std::wstring wideLine;
    try {
        wideLine = fs::u8path(shellLine).wstring();
    } catch (...) {
        return "ERROR";
    }
    if (_wsystem(wideLine.c_str()) != 0) {
        return "ERROR";
    }
    std::ifstream capture(kCaptureFileName);
    if (!capture) {
        return "NO_RESULT";
    }
    std::ostringstream text;
    text << capture.rdbuf();
    capture.close();
    std::error_code ignored;
    fs::remove(kCaptureFileName, ignored);
    return text.str();
}
