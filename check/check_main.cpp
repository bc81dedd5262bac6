/*
 * Turns the command-line paths into a list of items, checks them in that order and sums up the
 * verdicts as text and as an exit status. Folders are walked first and completely, so the number
 * of files and the folders not read are printed before the first check. Files found by a walk must
 * pass isPeFile, while a file named directly is checked whatever it holds. Each item adds one
 * verdict, and so does each folder not read.
 */
#include <string>
#include <vector>

#include "check_logic.h"
#include "command_runner.h"
#include "discovery.h"
#include "entry.h"
#include "file_system.h"
#include "path_rules.h"
#include "pipeline.h"
#include "report_text.h"
#include "scan_tools.h"
#include "win_path.h"

namespace {

// One thing to check, in the order given: a file (given, or a PE file found below a folder
// given) or a path that names nothing.
struct CheckItem {
    Application application;
    // Set for a path that opened neither as a folder nor as a regular file; such an item gets a
    // fixed block and no tool is run for it.
    bool missing = false;
};

// Walks back from the end to the nearest separator or drive colon: "D:\apps\a.exe" and "D:a.exe"
// both give "a.exe", and "D:" gives an empty name.
std::string fileNameOf(const std::string& path) {
    std::size_t start = path.size();
    while (start > 0 && !isPathSeparator(path[start - 1]) && path[start - 1] != ':') {
        --start;
    }
    return path.substr(start);
}

std::string shown(const std::string& text) {
    return reportText(text, ReportText::CodePoints);
}

}  // namespace

// Checks the files and folders given with the scan's tools and prints one block per file in
// the scan's format. Exit status 0 when every verdict is CLEAN, 1 when any is SUSPICIOUS, 2
// when any is UNKNOWN and none SUSPICIOUS (a path that names nothing, a folder not read).
int runProgram(const std::vector<std::string>& args) {
    // The program's own name is args[0], so fewer than two entries means no path was given. The
    // status is 2, since no verdict was reached.
    if (args.size() < 2) {
        printText(
            "Usage: kelvarotha-check PATH...\n"
            "Checks each file given, and every PE file (any extension) below each folder given,\n"
            "with the scan's tools. Nothing is modified, deleted, quarantined or run.\n"
            "Exit status: 0 every verdict CLEAN, 1 any SUSPICIOUS, 2 any UNKNOWN and none "
            "SUSPICIOUS.\n");
        return 2;
    }
    printText("================================\n");
    printText("        KELVAROTHA CHECK\n");
    printText("================================\n\n");

    const FileSystemAccess access = systemFileSystem();
    std::vector<CheckItem> items;
    std::vector<std::string> notRead;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string path;
        // When the path cannot be resolved, the argument is used as typed, and the tests below
        // decide what it names.
        if (!resolveRelativePath(args[i], path)) {
            path = args[i];
        }
        path = withoutTrailingSeparators(path);
        FolderListing listing = access.openFolder(path);
        // A listing that can be stepped through marks the path as a folder. This is asked before
        // the regular-file test, and the walk opens the folder again for itself.
        if (listing.next) {
            std::vector<Application> found;
            // The filter accepts every name, because the choice is made by content further down
            // and not by extension.
            const WalkChoice everyFile{[](const std::string&) { return true; }, {}};
            // notRead is shared by all arguments, so it gathers the unread folders of the whole
            // run.
            findFilesBelow(path, everyFile, found, &notRead);
            for (Application& file : found) {
                if (isPeFile(file.path)) {
                    // The entry is moved out of found, which is dropped after this loop. Nothing
                    // compares items, so a file reached through two arguments is checked twice.
                    items.push_back(CheckItem{std::move(file), false});
                }
            }
        } else if (access.isRegularFileTarget(path)) {
            items.push_back(CheckItem{Application{fileNameOf(path), path}, false});
        } else {
            items.push_back(CheckItem{Application{fileNameOf(path), path}, true});
        }
    }
    printText("Files to check: " + std::to_string(items.size()) + "\n");
    if (!notRead.empty()) {
        printText("Folders not read: " + std::to_string(notRead.size()) + "\n");
        for (const std::string& folder : notRead) {
            printText("Not read: " + shown(folder) + "\n");
        }
    }

    std::string changeable;
    // Looked up once, so every item is checked with the same tools.
    const ToolPaths tools = findScanTools(changeable);
    if (tools.pythonRefused) {
        printText("Python not run: " + shown(tools.python) + " (a non-administrator can change " +
                  shown(changeable) +
                  "); Travesk1 findings come from analyzer.exe's own packer check\n");
    }

    std::vector<std::string> verdicts;
    std::size_t clean = 0;
    std::size_t suspicious = 0;
    for (const CheckItem& item : items) {
        // A missing item keeps this value; for the others checkApplication replaces it.
        std::string verdict = "UNKNOWN";
        if (item.missing) {
            printText("\n================================\n");
            printText("Application: " + shown(item.application.name) + "\n");
            printText("Path: " + shown(item.application.path) + "\n");
            printText(std::string("OS_PROTECTED=") +
                      (isProtectedOSPath(item.application.path) ? "YES" : "NO") + "\n");
            printText("Not checked: no file or folder at this path\n");
            printText("FINAL_VERDICT=UNKNOWN\n");
            printText("ProcessProtection=NO_ACTION\n");
            printText("================================\n");
        } else {
            verdict = checkApplication(item.application, tools, runCommand);
        }
        clean += verdict == "CLEAN" ? 1u : 0u;
        suspicious += verdict == "SUSPICIOUS" ? 1u : 0u;
        verdicts.push_back(verdict);
    }
    // A folder that could not be read may hold what was not checked.
    for (std::size_t i = 0; i < notRead.size(); ++i) {
        // These entries affect the exit status but not the printed counts: three CLEAN files and
        // one unread folder print UNKNOWN 0, yet the status is 2.
        verdicts.push_back("UNKNOWN");
    }

    printText("\n================================\n");
    printText("Kelvarotha check completed.\n");
    // UNKNOWN is what remains after the two counted verdicts, so the three numbers add up to the
    // number of items.
    printText("Checked: " + std::to_string(items.size()) + ", CLEAN " + std::to_string(clean) +
              ", SUSPICIOUS " + std::to_string(suspicious) + ", UNKNOWN " +
              std::to_string(items.size() - clean - suspicious) + "\n");
    printText("No files were modified.\n");
    printText("No files were deleted.\n");
    printText("No files were quarantined.\n");
    printText("================================\n");
    return checkStatus(verdicts);
}
