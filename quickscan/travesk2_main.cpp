#include <string>
#include <vector>

#include "api_strings.h"
#include "entry.h"
#include "read_file.h"

// travesk2 PATH: counts the suspicious function names in the raw bytes of the file. Every
// failure to get an image is the single line "Result: UNKNOWN"; only a missing path ends
// with status 1.
int runProgram(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        printText("Result: UNKNOWN\n");
        return 1;
    }
    Bytes image;
    if (!readFile(args[1], image) || !validPE(image)) {
        printText("Result: UNKNOWN\n");
        return 0;
    }
    const int count = countIndicators(image);
    // One name alone is common in harmless programs, so it does not make a verdict.
    const char* verdict = count == 0 ? "CLEAN" : count == 1 ? "UNKNOWN" : "SUSPICIOUS";
    printText(std::string("Result: ") + verdict + "\nIndicators: " + std::to_string(count) + "\n");
    return 0;
}
