#include "pipeline.h"

#include <string>
#include <vector>

#include "check_table.h"
#include "command_line.h"
#include "entry.h"
#include "file_hold.h"
#include "path_rules.h"
#include "process_report.h"
#include "report_reader.h"
#include "report_text.h"

namespace {

// Each finding is on screen as soon as its tool has ended, also when the output is a pipe.
void printLine(const std::string& line) {
    printText(line + "\n");
}

// `name` in the tools' folder; empty when the folder is unknown.
std::string toolIn(const std::string& folder, const char* name) {
    if (folder.empty()) {
        return std::string();
    }
    const char last = folder.back();
    return folder + (last == '\\' || last == '/' ? "" : "\\") + name;
}

}  // namespace

std::string findingForAnalyzer(const std::string& toolOutput, const std::string& finding) {
    return toolOutput == "TIMEOUT" ? toolOutput : finding;
}

void analyzeApplication(const Application& application,
                        const ToolPaths& tools,
                        const CommandRunner& runCommand) {
    printText("\n================================\n");
    printLine("Application: " + reportText(application.name, ReportText::CodePoints));
    printLine("Path: " + reportText(application.path, ReportText::CodePoints));
    printLine(isProtectedOSPath(application.path) ? "OS_PROTECTED=YES" : "OS_PROTECTED=NO");
    if (isKelvarothaComponent(application.path)) {
        printLine("KELVAROTHA_COMPONENT=YES");
        printLine("Skipping self-analysis.");
        return;
    }

    const std::string& path = application.path;
    // One set of bytes for all six tools: the file is held (or its state taken) before the
    // first tool and compared after the deciding tool; the hold lasts until the block ends.
    HeldFile held;
    holdFile(path, held);
    // A command starts only when the interpreter can carry every piece of it; otherwise the
    // tool has failed.
    const bool carried = canCarry(path);
    const auto run = [&](const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& commandLine) -> std::string {
        if (!carried || program.empty() || !canCarry(program)) {
            return "ERROR";
        }
        for (const std::string& argument : arguments) {
            if (!canCarry(argument)) {
                return "ERROR";
            }
        }
        return runCommand(commandLine);
    };
    const auto runTool = [&](const std::string& program,
                             const std::vector<std::string>& arguments) {
        return run(program, arguments, toolCommandLine(program, arguments));
    };

    // Each tool's finding as printed, and as the deciding tool gets it.
    std::vector<std::string> forAnalyzer;
    const auto finding = [&](const std::string& output, const std::string& printed) {
        forAnalyzer.push_back(findingForAnalyzer(output, printed));
        return printed;
    };

    for (const Check& check : kChecks) {
        const std::string label = std::string(check.label) + "=";
        std::string output;
        if (check.script == nullptr) {
            output = runTool(toolIn(tools.folder, check.program), {path});
        } else if (tools.pythonRefused && !tools.python.empty()) {
            printLine(label + "UNKNOWN");
            forAnalyzer.push_back("PYTHON_NOT_RUN");
            continue;
        } else {
            // The script runs through python, with the check's program beside it.
            const std::string script = toolIn(tools.folder, check.script);
            output = script.empty() ? std::string("ERROR")
                                    : run(tools.python, {script, path},
                                          pythonCommandLine(tools.python, script, path));
        }
        printLine(label + finding(output, check.readFinding(output)));
    }

    const std::string analyzer = toolIn(tools.folder, kDecidingProgram);
    const std::string analyzerText =
        run(analyzer, {path}, analyzerCommandLine(analyzer, path, forAnalyzer));
    printText("\nANALYZER\n");
    printLine("--------------------------------");
    printLine(analyzerText);

    FileState now;
    const bool nowKnown = readFileState(path, now);
    const bool changed = fileChanged(held, nowKnown, now);
    if (changed) {
        printLine("FILE_CHANGED=YES");
    }
    const std::string verdict = changed ? std::string("UNKNOWN") : findFinalVerdict(analyzerText);
    printLine("FINAL_VERDICT=" + verdict);
    if (verdict == "SUSPICIOUS") {
        reportRunningProcess(application);
    } else {
        printText("ProcessProtection=NO_ACTION\n");
    }
    printLine("================================");
}
