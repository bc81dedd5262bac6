#include "command_line.h"

#include <cstddef>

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
        if (c < '0' || c > '9') {
            return kToolSecondsDefault;
        }
        seconds = seconds * 10 + static_cast<unsigned>(c - '0');
    }
    return seconds >= 1 && seconds <= kToolSecondsDefault ? seconds : kToolSecondsDefault;
}

std::string interpreterCommandLine(const std::string& interpreter, const std::string& commandLine) {
    return "\"" + interpreter + "\" /d /v:off /s /c \"" + commandLine + "\"";
}

namespace {

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

bool isAbsoluteEntry(const std::string& entry) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const bool drive = entry.size() >= 3 && letter(entry[0]) && entry[1] == ':' &&
                       (entry[2] == '\\' || entry[2] == '/');
    const bool share = entry.size() >= 3 && (entry[0] == '\\' || entry[0] == '/') &&
                       (entry[1] == '\\' || entry[1] == '/');
    return drive || share;
}

}  // namespace

std::string findOnPath(const std::string& name,
                       const std::string& pathValue,
                       const std::string& pathExtensions,
                       const std::function<bool(const std::string& path)>& isFile) {
    std::vector<std::string> extensions;
    for (const std::string& extension : splitAt(
             pathExtensions.empty() ? std::string(".COM;.EXE;.BAT;.CMD") : pathExtensions, ';')) {
        if (!extension.empty()) {
            extensions.push_back(extension);
        }
    }
    for (std::string entry : splitAt(pathValue, ';')) {
        std::string unquoted;
        for (char c : entry) {
            if (c != '"') {
                unquoted += c;
            }
        }
        if (!isAbsoluteEntry(unquoted)) {
            continue;
        }
        if (unquoted.back() != '\\' && unquoted.back() != '/') {
            unquoted += '\\';
        }
        for (const std::string& extension : extensions) {
            const std::string candidate = unquoted + name + extension;
            if (isFile(candidate)) {
                return candidate;
            }
        }
    }
    return std::string();
}
