#include "own_checks.h"

#include <exception>

#include "api_strings.h"
#include "cleaner_verdict.h"
#include "packer_check.h"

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
        int count = 0;
        if (countIndicatorsInFile(path, count) == FileIndicators::Counted) {
            own.indicatorNames = count;
        }
    }
    if (needsOwnImportCheck(findings)) {
        // dorsik's own decision over the file: the same walk, the same capability lists.
        try {
            const DorsikDecision decision = decideDorsik({"dorsik", path});
            if (decision.result != "UNKNOWN") {
                own.imports = decision.result;
            }
        } catch (const std::exception&) {
            // Memory running out: no answer, as when the file cannot be read.
        }
    }
    return own;
}
