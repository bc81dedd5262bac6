#include <string>
#include <vector>

#include "entry.h"
#include "file_stream.h"
#include "report_files.h"
#include "report_output.h"
#include "transcript.h"

namespace {

constexpr std::size_t kPieceSize = 1 << 16;

const char* const kUsage =
    "Usage: kelvarotha-report [TRANSCRIPT | -] [--jsonl FILE] [--html FILE] [--host NAME] "
    "[--quiet]\n"
    "Reads a saved kelvarotha.exe (or kelvarotha-check.exe) transcript, from the file given or "
    "from standard input, and prints its summary.\n"
    "  --jsonl FILE  one JSON object per line: a summary, then one per program\n"
    "  --html FILE   one page with the counts and the programs that need a look\n"
    "  --host NAME   the machine's name, put into the summary and every record\n"
    "  --quiet       no summary on the console\n"
    "Exit status: 0 a whole transcript, 1 one that stops early, 2 no transcript or an error.\n";

struct Options {
    std::string input;  // empty or "-": standard input
    std::string jsonl;
    std::string html;
    std::string host;
    bool quiet = false;
};

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    bool haveInput = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--jsonl" || arg == "--html" || arg == "--host") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = arg + " needs a value";
                return false;
            }
            std::string& target = arg == "--jsonl"  ? options.jsonl
                                  : arg == "--html" ? options.html
                                                    : options.host;
            target = args[++i];
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--help" || arg == "-h" || arg == "/?") {
            error.clear();
            return false;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (haveInput) {
            error = "more than one transcript given";
            return false;
        } else {
            options.input = arg;
            haveInput = true;
        }
    }
    return true;
}

// Reads the whole input through the reader, piece by piece. False when the file cannot be
// opened or read.
bool readInput(const std::string& input, TranscriptReader& reader) {
    LineSplitter splitter;
    InputDecoder decoder;
    std::vector<char> piece(kPieceSize);
    if (input.empty() || input == "-") {
        for (;;) {
            const std::size_t got = readStandardInput(piece.data(), piece.size());
            if (got == 0) {
                break;
            }
            feedBytes(splitter, reader,
                      decodeInput(decoder, std::string(piece.data(), got), false));
        }
    } else {
        InputFile file;
        if (!openInputFile(input, ReadPattern::Sequential, file)) {
            return false;
        }
        for (;;) {
            const std::size_t got =
                readNext(file, reinterpret_cast<std::uint8_t*>(piece.data()), piece.size());
            if (got == 0) {
                break;
            }
            feedBytes(splitter, reader,
                      decodeInput(decoder, std::string(piece.data(), got), false));
        }
        if (file.failed) {
            return false;
        }
    }
    feedBytes(splitter, reader, decodeInput(decoder, std::string(), true));
    finishBytes(splitter, reader);
    return true;
}

}  // namespace

int runProgram(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    if (!parseOptions(args, options, error)) {
        printText(error.empty() ? std::string(kUsage)
                                : "kelvarotha-report: " + error + "\n" + kUsage);
        return 2;
    }
    const std::string source = options.input.empty() || options.input == "-"
                                   ? std::string("standard input")
                                   : options.input;
    TranscriptReader reader;
    if (!readInput(options.input, reader)) {
        printText("kelvarotha-report: cannot read " + source + "\n");
        return 2;
    }
    if (reader.transcript.lines == 0) {
        printText("kelvarotha-report: " + source + " is empty: no scan transcript to read\n");
        return 2;
    }
    if (!isTranscript(reader)) {
        printText(
            "kelvarotha-report: " + source +
            " is not a Kelvarotha transcript (it does not begin with the scanner's banner)\n");
        return 2;
    }
    const Transcript& transcript = reader.transcript;
    if (!options.quiet) {
        printText(summaryText(transcript, options.host));
    }
    int status = transcript.closed ? 0 : 1;
    if (!options.jsonl.empty() &&
        !writeWholeFile(options.jsonl, jsonLines(transcript, options.host))) {
        printText("kelvarotha-report: cannot write " + options.jsonl + "\n");
        status = 2;
    }
    if (!options.html.empty() &&
        !writeWholeFile(options.html, htmlPage(transcript, options.host))) {
        printText("kelvarotha-report: cannot write " + options.html + "\n");
        status = 2;
    }
    return status;
}
