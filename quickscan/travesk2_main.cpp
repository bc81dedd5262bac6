#include <string>
#include <vector>

#include "api_strings.h"
#include "entry.h"

// travesk2 PATH: counts the suspicious function names in the raw bytes of the file. Every
// failure to read the file or to find a PE signature is the single line "Result: UNKNOWN";
// only a missing path ends with status 1. The file is read front to back through one buffer
// of fixed size, so memory does not grow with the file, and reading stops once all seven
// names have been seen. The holes of a sparse file are not read: they hold no name, and the
// time follows the bytes on disk, not the declared size.
int runProgram(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        printText("Result: UNKNOWN\n");
        return 1;
    }
    int count = 0;
    if (countIndicatorsInFile(args[1], count) != FileIndicators::Counted) {
        printText("Result: UNKNOWN\n");
        return 0;
    }
    printText(std::string("Result: ") + nameCountFinding(count) +
              "\nIndicators: " + std::to_string(count) + "\n");
    return 0;
}
