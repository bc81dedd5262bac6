/*
 * Answers three questions for the command-line check: whether a file starts like a PE image, what
 * verdict one program gets, and which exit status a list of verdicts gives. checkApplication
 * leaves the scan pipeline as it is and wraps the command runner handed to it, so that it can pick
 * one tool's answer out of the passing traffic. The verdicts it returns are the strings that
 * checkStatus compares.
 */
#include "check_logic.h"

#include <cstdint>

#include "byte_reader.h"
#include "command_line.h"
#include "file_stream.h"
#include "report_reader.h"
#include "win_path.h"

bool isPeFile(const std::string& path) {
    InputFile file;
    if (!openInputFile(path, ReadPattern::Positioned, file)) {
        return false;
    }
    std::uint8_t dos[64] = {};
    if (readAt(file, 0, dos, sizeof dos) != sizeof dos || dos[0] != 'M' || dos[1] != 'Z') {
        return false;
    }
    // The four bytes are put together low byte first, so 80 00 00 00 (hex) gives offset 128. Each
    // is widened to 32 bits before its shift, which keeps the top byte out of a sign bit.
    const std::uint32_t lfanew = std::uint32_t{dos[60]} | (std::uint32_t{dos[61]} << 8) |
                                 (std::uint32_t{dos[62]} << 16) | (std::uint32_t{dos[63]} << 24);
    std::uint8_t signature[4] = {};
    return readAt(file, lfanew, signature, sizeof signature) == sizeof signature &&
           signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0;
}

std::string checkApplication(const Application& application,
                             const ToolPaths& tools,
                             const CommandRunner& runCommand) {
    // The deciding tool's command line begins with its quoted path (analyzerCommandLine); its
    // answer is kept as it passes, so the pipeline itself stays as the scan runs it.
    std::string analyzerStart;
    // With no tools folder the prefix stays empty and the watcher below matches nothing, which
    // leads to UNKNOWN.
    if (!tools.folder.empty()) {
        const char last = tools.folder.back();
        analyzerStart = quoteForCommandLine(tools.folder + (isPathSeparator(last) ? "" : "\\") +
                                            "analyzer.exe") +
                        " ";
    }
    bool analyzerRan = false;
    std::string analyzerText;
    const CommandRunner watching = [&](const std::string& commandLine) {
        std::string answer = runCommand(commandLine);
        // The empty test matters: comparing zero characters succeeds for every command line, so
        // each tool's answer would be taken for the deciding one.
        if (!analyzerStart.empty() &&
            commandLine.compare(0, analyzerStart.size(), analyzerStart) == 0) {
            analyzerRan = true;
            analyzerText = answer;
        }
        return answer;
    };
    analyzeApplication(application, tools, watching);
    // The flag is kept apart from the text, so a deciding tool that ran but answered nothing still
    // has its empty output judged by findFinalVerdict.
    return analyzerRan ? findFinalVerdict(analyzerText) : std::string("UNKNOWN");
}

int checkStatus(const std::vector<std::string>& verdicts) {
    bool unsure = false;
    for (const std::string& verdict : verdicts) {
        if (verdict == "SUSPICIOUS") {
            return 1;
        }
        // Any text other than the two known verdicts counts as unsure. The result waits for the
        // end of the loop, because a later SUSPICIOUS outranks it: UNKNOWN then SUSPICIOUS gives
        // 1.
        unsure = unsure || verdict != "CLEAN";
    }
    return unsure ? 2 : 0;
}

std::string withoutTrailingSeparators(const std::string& path) {
    std::string trimmed = path;
    // Stopping at one character keeps a path that is just a separator from becoming empty.
    while (trimmed.size() > 1 && isPathSeparator(trimmed.back())) {
        trimmed.pop_back();
    }
    return trimmed;
}
