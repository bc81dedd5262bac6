#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "command_runner.h"
#include "console_title.h"
#include "discovery.h"
#include "entry.h"
#include "file_system.h"
#include "pipeline.h"
#include "report_text.h"
#include "scan_title.h"
#include "scan_tools.h"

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

    // The console's title shows how far the scan is (its window is all a user sees when the
    // report goes to a file); nothing of it reaches standard output.
    const bool titled = beginConsoleTitle();
    const auto started = std::chrono::steady_clock::now();
    const auto msSinceStart = [&]() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count());
    };
    std::uint64_t filesListed = 0;
    std::uint64_t lastShown = kNeverShown;
    const auto onFileListed = [&]() {
        ++filesListed;
        if (titleDue(msSinceStart(), lastShown)) {
            showConsoleTitle(searchingTitle(filesListed));
        }
    };

    printText("Searching applications...\n");
    {
        std::vector<std::string> notRead;
        if (titled) {
            showConsoleTitle(searchingTitle(0));
        }
        const std::vector<Application> applications =
            titled ? findApplications(&notRead, onFileListed) : findApplications(&notRead);
        if (titled) {
            showConsoleTitle(searchingTitle(filesListed));
        }
        printText("Applications found: " + std::to_string(applications.size()) + "\n");
        if (!notRead.empty()) {
            printText("Folders not read: " + std::to_string(notRead.size()) + "\n");
            for (const std::string& folder : notRead) {
                printText("Not read: " + reportText(folder, ReportText::CodePoints) + "\n");
            }
        }
        std::string changeable;
        const ToolPaths tools = findScanTools(changeable);
        if (tools.pythonRefused) {
            printText("Python not run: " + reportText(tools.python, ReportText::CodePoints) +
                      " (a non-administrator can change " +
                      reportText(changeable, ReportText::CodePoints) +
                      "); Travesk1 findings come from analyzer.exe's own packer check\n");
        }
        std::uint64_t number = 0;
        for (const Application& application : applications) {
            ++number;
            showConsoleTitle(scanningTitle(number, applications.size(), application.name));
            analyzeApplication(application, tools, runCommand);
        }
        endConsoleTitle();

        printText("\n================================\n");
        printText("Kelvarotha scan completed.\n");
        printText("No files were modified.\n");
        printText("No files were deleted.\n");
        printText("No files were quarantined.\n");
        printText("================================\n");
    }
    return 0;
}
