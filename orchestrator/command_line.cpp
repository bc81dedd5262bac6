#include "command_line.h"

#include <cstddef>

#include "ascii.h"
#include "text_pieces.h"
#include "win_path.h"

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

bool canCarry(const std::string& text) {
    for (char c : text) {
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

std::string toolCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = quoteForCommandLine(program);
    for (const std::string& argument : arguments) {
        line += ' ';
        line += quoteForCommandLine(argument);
    }
    return line;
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

std::string analyzerCommandLine(const std::string& analyzer,
                                const std::string& path,
                                const std::vector<std::string>& findings) {
    std::string line = toolCommandLine(analyzer, {path});
    for (const std::string& finding : findings) {
        line += " \"" + passableFinding(finding) + "\"";
    }
    return line;
}

std::string pythonCommandLine(const std::string& python,
                              const std::string& script,
                              const std::string& path) {
    return quoteForCommandLine(python) + " -I " + quoteForCommandLine(script) + " " +
           quoteForCommandLine(path);
}

unsigned toolTimeBoundSeconds(const std::string& value) {
    if (value.empty() || value.size() > 3) {
        return kToolSecondsDefault;
    }
    unsigned seconds = 0;
    for (char c : value) {
        if (!isAsciiDigit(c)) {
            return kToolSecondsDefault;
        }
        seconds = seconds * 10 + static_cast<unsigned>(c - '0');
    }
    return seconds >= 1 && seconds <= kToolSecondsDefault ? seconds : kToolSecondsDefault;
}

std::string interpreterCommandLine(const std::string& interpreter, const std::string& commandLine) {
    return "\"" + interpreter + "\" /d /v:off /s /c \"" + commandLine + "\"";
}

std::string findOnPath(const std::string& name,
                       const std::string& pathValue,
                       const std::string& pathExtensions,
                       const std::function<bool(const std::string& path)>& isFile) {
    std::vector<std::string> extensions;
    forEachPiece(pathExtensions.empty() ? std::string(".COM;.EXE;.BAT;.CMD") : pathExtensions, ';',
                 [&](const std::string& extension) {
                     if (!extension.empty()) {
                         extensions.push_back(extension);
                     }
                     return true;
                 });
    std::string found;
    forEachPiece(pathValue, ';', [&](const std::string& entry) {
        std::string unquoted;
        for (char c : entry) {
            if (c != '"') {
                unquoted += c;
            }
        }
        if (!isAbsolutePath(unquoted)) {
            return true;
        }
        if (!isPathSeparator(unquoted.back())) {
            unquoted += '\\';
        }
        for (const std::string& extension : extensions) {
            const std::string candidate = unquoted + name + extension;
            if (isFile(candidate)) {
                found = candidate;
                return false;
            }
        }
        return true;
    });
    return found;
}

std::string runStartingAgain(const RunTry& tryRun, const std::function<void(unsigned)>& pause) {
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (attempt > 0) {
            pause(kStartPauseMs[attempt]);
        }
        std::string answer;
        if (tryRun(answer)) {
            return answer;
        }
    }
    return "ERROR";
}
