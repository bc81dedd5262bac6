#include <string>
#include <vector>

#include "entry.h"
#include "file_stream.h"
#include "section_check.h"

// travesk3 PATH: reports the writable+executable sections, the section count, the image type
// and the debug directory, then a verdict from the first two. Only the DOS header, the NT
// headers and the section table are read, however large the file. Every failure to read them
// or to find valid headers is the single line "Result: UNKNOWN"; only a missing path ends with
// status 1.
int runProgram(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        printText("Result: UNKNOWN\n");
        return 1;
    }
    InputFile file;
    PeLayout layout;
    if (!openInputFile(args[1], ReadPattern::Positioned, file) || file.size == 0 ||
        !decodePeLayout(readerFor(file), file.size, layout) || file.failed ||
        !getPEHeaders(layout)) {
        printText("Result: UNKNOWN\n");
        return 0;
    }
    const SectionFacts facts = checkSections(layout);
    const int score = indicatorScore(facts);
    const char* verdict = score >= 2 ? "SUSPICIOUS" : score == 1 ? "UNKNOWN" : "CLEAN";
    std::string report;
    report += "RWX_SECTIONS=" + std::to_string(facts.writableExecutable) + "\n";
    report += "SECTIONS=" + std::to_string(facts.NumberOfSections) + "\n";
    report += facts.dll ? "TYPE=DLL\n" : "TYPE=EXE\n";
    report += facts.debugDirectory ? "DEBUG_DIRECTORY=PRESENT\n" : "DEBUG_DIRECTORY=NONE\n";
    report += std::string("Result: ") + verdict + "\n";
    report += "Indicators: " + std::to_string(score) + "\n";
    printText(report);
    return 0;
}
