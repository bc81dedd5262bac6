#include <string>
#include <vector>

#include "api_strings.h"
#include "entry.h"
#include "packer_check.h"
#include "read_file.h"
#include "verdict_table.h"

namespace {

// Reads the program file for the findings that did not answer on their own: the same packer
// check that Travesk1.py runs, and the same name count that travesk2 makes.
OwnChecks lookAtFile(const std::string& path, const Findings& findings) {
    OwnChecks own;
    if (needsOwnPackerCheck(findings)) {
        PackerReport report;
        if (checkPackingFile(path, report)) {
            own.packer = report.verdict;
            if (!report.reasons.empty()) {
                own.packerReason = report.reasons.front();
            }
        }
    }
    if (needsOwnNameCount(findings)) {
        Bytes image;
        if (readFile(path, image) && validPE(image)) {
            own.indicatorNames = countIndicators(image);
        }
    }
    return own;
}

}  // namespace

// analyzer "<path>" "<travesk1>" "<travesk2>" "<travesk3>" "<signature>" "<dorsik>"
int runProgram(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        printText("Decision: no program path given. No verdict.\n");
        return 1;
    }
    // The scan puts the findings into the command line without escaping; a finding that held
    // a double quote would shift every later one, so the positions can no longer be trusted.
    if (args.size() != 7) {
        printText(formatMalformedCall(args.size() - 2));
        return 0;
    }
    const Findings findings{args[2], args[3], args[4], args[5], args[6]};
    printText(formatDecision(args[1], decideVerdict(findings, lookAtFile(args[1], findings))));
    return 0;
}
