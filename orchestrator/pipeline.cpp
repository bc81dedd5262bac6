#include "pipeline.h"

#include <string>
#include <vector>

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

    const std::string script = toolIn(tools.folder, "Travesk1.py");
    if (tools.pythonRefused && !tools.python.empty()) {
        printLine("Travesk1=UNKNOWN");
        forAnalyzer.push_back("PYTHON_NOT_RUN");
    } else {
        const std::string output =
            script.empty()
                ? std::string("ERROR")
                : run(tools.python, {script, path}, pythonCommandLine(tools.python, script, path));
        printLine("Travesk1=" + finding(output, extractResult(output)));
    }
    const std::string travesk2 = runTool(toolIn(tools.folder, "travesk2.exe"), {path});
    printLine("Travesk2=" + finding(travesk2, extractResult(travesk2)));
    const std::string travesk3 = runTool(toolIn(tools.folder, "travesk3.exe"), {path});
    printLine("Travesk3=" + finding(travesk3, extractResult(travesk3)));
    const std::string card = runTool(toolIn(tools.folder, "card.exe"), {path});
    printLine("Signature=" + finding(card, extractKeyValue(card, "SIGNATURE_STATUS=")));
    const std::string dorsik = runTool(toolIn(tools.folder, "dorsik.exe"), {path});
    printLine("Dorsik=" + finding(dorsik, findDorsikResult(dorsik)));

    const std::string analyzer = toolIn(tools.folder, "analyzer.exe");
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
