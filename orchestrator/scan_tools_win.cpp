/*
 * Gathers the tool folder and python's path, checking python's rights only when elevated.
 */
#include "file_system.h"
#include "python_finder.h"
#include "python_trust.h"
#include "scan_tools.h"

ToolPaths findScanTools(std::string& changeable) {
    ToolPaths tools;
    changeable.clear();
    if (!scanProgramFolder(tools.folder)) {
        tools.folder.clear();
    }
    tools.python = findPython();
    if (!tools.python.empty() && scanIsElevated()) {
        changeable = pythonChangeableAt(tools.python);
        // tools.python keeps its path even when refused; only this flag tells.
        tools.pythonRefused = !changeable.empty();
    }
    return tools;
}
