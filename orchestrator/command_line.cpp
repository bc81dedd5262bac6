#include "command_line.h"

#include <cstddef>

#include "command_runner.h"

namespace {

// Closes a quoted piece. The runtime reads 2n backslashes before a quote as n backslashes and
// the quote as a delimiter, so a run of backslashes at the end of the piece is doubled.
void closeQuote(std::string& out) {
    std::size_t backslashes = 0;
    while (backslashes < out.size() && out[out.size() - 1 - backslashes] == '\\') {
        ++backslashes;
    }
    out.append(backslashes, '\\');
    out += '"';
}

}  // namespace

std::string quoteForCommandLine(const std::string& path) {
    std::string out;
    bool quoted = false;
    for (char c : path) {
        if (c == '%') {
            if (quoted) {
                closeQuote(out);
                quoted = false;
            }
            out += '%';
        } else {
            if (!quoted) {
                out += '"';
                quoted = true;
            }
            out += c;
        }
    }
    if (quoted) {
        closeQuote(out);
    } else if (out.empty()) {
        out = "\"\"";
    }
    return out;
}

std::string toolCommandLine(const std::string& commandText, const std::string& path) {
    return commandText + " " + quoteForCommandLine(path);
}

std::string passableFinding(const std::string& finding) {
    for (char c : finding) {
        const auto byte = static_cast<unsigned char>(c);
        const bool printable = byte >= 0x20 && byte <= 0x7E;
        switch (c) {
            case '"':
            case '%':
            case '^':
            case '&':
            case '|':
            case '<':
            case '>':
            case '!':
            case '\\':
                return "UNKNOWN";
            default:
                break;
        }
        if (!printable) {
            return "UNKNOWN";
        }
    }
    return finding;
}

std::string analyzerCommandLine(const std::string& path, const std::vector<std::string>& findings) {
    std::string line = toolCommandLine("analyzer.exe", path);
    for (const std::string& finding : findings) {
        line += " \"" + passableFinding(finding) + "\"";
    }
    return line;
}

std::string shellLineFor(const std::string& commandLine) {
    return commandLine + " > \"" + std::string(kCaptureFileName) + "\" 2>&1";
}
