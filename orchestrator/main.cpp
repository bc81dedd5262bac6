#include <cstdio>
#include <string>
#include <vector>

#include "command_runner.h"
#include "discovery.h"
#include "entry.h"
#include "file_system.h"
#include "pipeline.h"
#include "python_finder.h"
#include "python_trust.h"
#include "report_text.h"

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
    {
        std::vector<std::string> notRead;
        const std::vector<Application> applications = findApplications(&notRead);
        printText("Applications found: " + std::to_string(applications.size()) + "\n");
        if (!notRead.empty()) {
            printText("Folders not read: " + std::to_string(notRead.size()) + "\n");
            for (const std::string& folder : notRead) {
                printText("Not read: " + reportText(folder, ReportText::CodePoints) + "\n");
            }
        }
        // The tools come from the scan's own folder only, python from the absolute entries of
        // PATH only: nothing in the current folder can stand in for them.
        ToolPaths tools;
        if (!scanProgramFolder(tools.folder)) {
            tools.folder.clear();
        }
        tools.python = findPython();
        // An elevated scan would run python with administrator rights: a python that a
        // non-administrator can change would hand them those rights, so it is not started.
        if (!tools.python.empty() && scanIsElevated()) {
            const std::string changeable = pythonChangeableAt(tools.python);
            if (!changeable.empty()) {
                tools.pythonRefused = true;
                printText("Python not run: " + reportText(tools.python, ReportText::CodePoints) +
                          " (a non-administrator can change " +
                          reportText(changeable, ReportText::CodePoints) +
                          "); Travesk1 findings come from analyzer.exe's own packer check\n");
            }
        }
        for (const Application& application : applications) {
            analyzeApplication(application, tools, runCommand);
        }

        printText("\n================================\n");
        printText("Kelvarotha scan completed.\n");
        printText("No files were modified.\n");
        printText("No files were deleted.\n");
        printText("No files were quarantined.\n");
        printText("================================\n");
    }
    return 0;
}
