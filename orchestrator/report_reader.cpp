#include "report_reader.h"

#include <cstddef>

namespace {

bool isReportSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Calls `visit` with each trimmed line until it returns true. A last line without LF counts.
template <typename Visit>
void forEachTrimmedLine(const std::string& report, Visit visit) {
    std::size_t start = 0;
    while (start <= report.size()) {
        std::size_t end = report.find('\n', start);
        if (end == std::string::npos) {
            end = report.size();
        }
        if (visit(trim(report.substr(start, end - start)))) {
            return;
        }
        start = end + 1;
    }
}

}  // namespace

std::string trim(std::string text) {
    while (!text.empty() && isReportSpace(text.back())) {
        text.pop_back();
    }
    std::size_t first = 0;
    while (first < text.size() && isReportSpace(text[first])) {
        ++first;
    }
    return text.substr(first);
}

std::string extractResult(const std::string& report) {
    static const std::string kResult = "Result:";
    std::string finding = "UNKNOWN";
    forEachTrimmedLine(report, [&](const std::string& line) {
        if (line == "CLEAN" || line == "SUSPICIOUS" || line == "UNKNOWN") {
            finding = line;
            return true;
        }
        if (startsWith(line, kResult)) {
            finding = trim(line.substr(kResult.size()));
            return true;
        }
        return false;
    });
    return finding;
}

std::string extractKeyValue(const std::string& report, const std::string& key) {
    std::string finding = "UNKNOWN";
    forEachTrimmedLine(report, [&](const std::string& line) {
        if (startsWith(line, key)) {
            finding = trim(line.substr(key.size()));
            return true;
        }
        return false;
    });
    return finding;
}

std::string findDorsikResult(const std::string& report) {
    return extractKeyValue(report, "DORSIK_RESULT=");
}

std::string findFinalVerdict(const std::string& analyzerText) {
    if (analyzerText.find("Kelvarotha:\nSUSPICIOUS") != std::string::npos) {
        return "SUSPICIOUS";
    }
    if (analyzerText.find("Kelvarotha:\nCLEAN") != std::string::npos) {
        return "CLEAN";
    }
    return "UNKNOWN";
}
