#include <string>
#include <vector>

#include "entry.h"
#include "packer_check.h"

// travesk1 "<path>": the packer check. Prints its report (the result line first) and ends with
// status 0 whenever a path was given, 1 without one.
int runProgram(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        printText("Result: UNKNOWN\nReason: no file given\n");
        return 1;
    }
    PackerReport report;
    checkPackingFile(args[1], report);
    printText(formatPackerReport(report));
    return 0;
}
