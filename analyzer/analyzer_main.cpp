#include <string>
#include <vector>

#include "entry.h"
#include "file_evidence.h"
#include "verdict_table.h"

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
    printText(
        formatDecision(args[1], decideVerdict(findings, readFileEvidence(args[1], findings))));
    return 0;
}
