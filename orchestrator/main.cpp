#include <cstdio>
#include <string>
#include <vector>

#include "command_runner.h"
#include "discovery.h"
#include "entry.h"
#include "pipeline.h"

namespace {

void printText(const char* text) {
    std::fputs(text, stdout);
}

}  // namespace

// One complete scan: arguments are ignored, nothing scanned is ever changed, exit status 0.
int runProgram(const std::vector<std::string>&) {
    printText("================================\n");
    printText("           KELVAROTHA\n");
    printText("     Advanced Security System\n");
    printText("================================\n\n");

    printText("Protection Policy\n");
    printText("--------------------------------\n");
    printText("File modification  : OFF\n");
    printText("File deletion      : OFF\n");
    printText("Quarantine         : OFF\n");
    printText("File execution     : OFF\n");
    printText("Process termination : OFF\n");
    printText("Self protection    : ON\n");
    printText("Dorsik analysis    : ON\n");
    printText("--------------------------------\n\n");

    printText("Searching applications...\n");
    std::fflush(stdout);
    {
        const std::vector<Application> applications = findApplications();
        printText(("Applications found: " + std::to_string(applications.size()) + "\n").c_str());
        std::fflush(stdout);
        for (const Application& application : applications) {
            analyzeApplication(application, runCommand);
        }

        printText("\n================================\n");
        printText("Kelvarotha scan completed.\n");
        printText("No files were modified.\n");
        printText("No files were deleted.\n");
        printText("No files were quarantined.\n");
        printText("================================\n");
        std::fflush(stdout);
    }
    return 0;
}
