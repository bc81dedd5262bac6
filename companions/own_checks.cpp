#include "own_checks.h"

#include "api_strings.h"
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
    return own;
}
