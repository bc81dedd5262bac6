#include "pipeline.h"

#include <string>
#include <vector>

#include "command_line.h"
#include "entry.h"
#include "path_rules.h"
#include "process_lookup.h"
#include "report_reader.h"

namespace {

// Each finding is on screen as soon as its tool has ended, also when the output is a pipe.
void printLine(const std::string& line) {
    printText(line + "\n");
}

}  // namespace

void analyzeApplication(const Application& application, const CommandRunner& runCommand) {
    printText("\n================================\n");
    printLine("Application: " + application.name);
    printLine("Path: " + application.path);
    printLine(isProtectedOSPath(application.path) ? "OS_PROTECTED=YES" : "OS_PROTECTED=NO");
    if (isKelvarothaComponent(application.path)) {
        printLine("KELVAROTHA_COMPONENT=YES");
        printLine("Skipping self-analysis.");
        return;
    }

    const std::string& path = application.path;
    const std::string travesk1 =
        extractResult(runCommand(toolCommandLine("python Travesk1.py", path)));
    printLine("Travesk1=" + travesk1);
    const std::string travesk2 = extractResult(runCommand(toolCommandLine("Travesk2.exe", path)));
    printLine("Travesk2=" + travesk2);
    const std::string travesk3 = extractResult(runCommand(toolCommandLine("Travesk3.exe", path)));
    printLine("Travesk3=" + travesk3);
    const std::string signature =
        extractKeyValue(runCommand(toolCommandLine("card.exe", path)), "SIGNATURE_STATUS=");
    printLine("Signature=" + signature);
    const std::string dorsik = findDorsikResult(runCommand(toolCommandLine("Dorsik.exe", path)));
    printLine("Dorsik=" + dorsik);

    const std::string analyzerText =
        runCommand(analyzerCommandLine(path, {travesk1, travesk2, travesk3, signature, dorsik}));
    printText("\nANALYZER\n");
    printLine("--------------------------------");
    printLine(analyzerText);

    const std::string verdict = findFinalVerdict(analyzerText);
    printLine("FINAL_VERDICT=" + verdict);
    if (verdict == "SUSPICIOUS") {
        reportRunningProcess(application);
    } else {
        printText("ProcessProtection=NO_ACTION\n");
    }
    printLine("================================");
}
