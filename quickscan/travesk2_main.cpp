#include <string>
#include <vector>

#include "api_strings.h"
#include "entry.h"
#include "file_stream.h"

namespace {

// The signature test on the headers alone, read by position: the DOS header, the NT headers
// and the section table, never the rest of the file.
bool hasPeSignature(InputFile& file) {
    PeLayout layout;
    decodePeLayout(readerFor(file), file.size, layout);
    return !file.failed && validPE(layout);
}

}  // namespace

// travesk2 PATH: counts the suspicious function names in the raw bytes of the file. Every
// failure to read the file or to find a PE signature is the single line "Result: UNKNOWN";
// only a missing path ends with status 1. The file is read front to back through one buffer
// of fixed size, so memory does not grow with the file, and reading stops once all seven
// names have been seen.
int runProgram(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        printText("Result: UNKNOWN\n");
        return 1;
    }
    InputFile file;
    if (!openInputFile(args[1], ReadPattern::Sequential, file) || file.size == 0 ||
        !hasPeSignature(file)) {
        printText("Result: UNKNOWN\n");
        return 0;
    }
    const int count = countIndicatorsInStream(
        [&file](std::uint8_t* out, std::size_t size) { return readNext(file, out, size); },
        kScanChunkSize);
    if (file.failed) {
        // A file that could not be read through gives no count to trust.
        printText("Result: UNKNOWN\n");
        return 0;
    }
    // One name alone is common in harmless programs, so it does not make a verdict.
    const char* verdict = count == 0 ? "CLEAN" : count == 1 ? "UNKNOWN" : "SUSPICIOUS";
    printText(std::string("Result: ") + verdict + "\nIndicators: " + std::to_string(count) + "\n");
    return 0;
}
