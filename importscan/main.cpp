#include <string>
#include <vector>

#include "cleaner_verdict.h"
#include "entry.h"

// dorsik FILE: reads the program's import table and reports whether it shows a cleaner's
// capabilities. It only reads the file. Exit status 1 only when no file is named.
int runProgram(const std::vector<std::string>& args) {
    std::string report;
    const int status = dorsikReport(args, report);
    printText(report);
    return status;
}
