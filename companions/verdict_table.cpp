#include "verdict_table.h"

#include <algorithm>
#include <string>

namespace {

struct Row {
    const char* value;
    int points;
    const char* meaning;
};

WeighedFinding weigh(const char* label,
                     const std::string& value,
                     const std::vector<Row>& rows,
                     const char* unknownMeaning) {
    WeighedFinding out;
    out.label = label;
    out.value = value;
    out.meaning = unknownMeaning;
    for (const Row& row : rows) {
        if (value == row.value) {
            out.known = true;
            out.points = row.points;
            out.meaning = row.meaning;
            break;
        }
    }
    return out;
}

std::string signedPoints(int points) {
    if (points > 0) {
        return "+" + std::to_string(points);
    }
    return std::to_string(points);
}

}  // namespace

bool needsOwnPackerCheck(const Findings& findings) {
    return findings.travesk1 != "CLEAN" && findings.travesk1 != "SUSPICIOUS";
}

bool needsOwnNameCount(const Findings& findings) {
    return findings.travesk2 == "UNKNOWN";
}

bool needsOwnImportCheck(const Findings& findings) {
    return findings.dorsik != "POSSIBLE_CLEANER" &&
           findings.dorsik != "POSSIBLE_CLEANUP_CAPABILITY" && findings.dorsik != "NOT_DETECTED";
}

Decision decideVerdict(const Findings& findings, const OwnChecks& own) {
    Decision d;
    const char* kNoAnswer = "no usable answer";
    const std::string packed = "the file looks packed or obfuscated";
    d.rows.push_back(
        weigh("Travesk1", findings.travesk1,
              {{"SUSPICIOUS", kPackedPoints, packed.c_str()}, {"CLEAN", 0, "no sign of packing"}},
              kNoAnswer));
    // Without Python (or with a failing script) the same packer check runs here on the file.
    WeighedFinding& travesk1 = d.rows[0];
    if (!travesk1.known && needsOwnPackerCheck(findings)) {
        if (own.packer == "SUSPICIOUS") {
            travesk1.known = true;
            travesk1.points = kPackedPoints;
            travesk1.meaning = "no answer; the analyzer's own packer check: " + packed;
            if (!own.packerReason.empty()) {
                travesk1.meaning += " (" + own.packerReason + ")";
            }
        } else if (own.packer == "CLEAN") {
            travesk1.known = true;
            travesk1.meaning = "no answer; the analyzer's own packer check: no sign of packing";
        }
    }

    d.rows.push_back(weigh("Travesk2", findings.travesk2,
                           {{"SUSPICIOUS", kApiNamesPoints,
                             "names functions for injection, running programs, downloads"},
                            {"CLEAN", 0, "none of the seven function names"}},
                           kNoAnswer));
    // travesk2 says UNKNOWN both for exactly one name and for a file it could not read: the
    // analyzer counts the names itself to tell the two apart.
    WeighedFinding& travesk2 = d.rows[1];
    if (!travesk2.known && needsOwnNameCount(findings) && own.indicatorNames >= 0) {
        travesk2.known = true;
        if (own.indicatorNames >= 2) {
            travesk2.points = kApiNamesPoints;
            travesk2.meaning = std::to_string(own.indicatorNames) +
                               " of the seven names (counted by the analyzer): injection, "
                               "running programs, downloads";
        } else if (own.indicatorNames == 1) {
            travesk2.meaning =
                "one of the seven names (counted by the analyzer): ordinary programs hold one";
        } else {
            travesk2.meaning = "none of the seven names (counted by the analyzer)";
        }
    }

    // Two names weigh only when they stand as names: a table of names packed without
    // separators (as a runtime library keeps them for lookups it makes on request) names
    // functions the program need not use.
    if (travesk2.points > 0 && own.standingNames >= 0 && own.standingNames < 2) {
        travesk2.points = 0;
        travesk2.meaning += "; not counted: " + std::to_string(own.standingNames) +
                            " of them stand as names a program imports or looks up (counted by "
                            "the analyzer), the rest lie inside longer text";
    }

    d.rows.push_back(
        weigh("Travesk3", findings.travesk3,
              {{"SUSPICIOUS", kWritableCodePoints, "sections that are writable and executable"},
               {"CLEAN", 0, "no writable and executable section"}},
              kNoAnswer));
    d.rows.push_back(
        weigh("Signature", findings.signature,
              {{"VALID", -1, "signed by a trusted publisher"},
               {"UNTRUSTED", 0, "signed, but not by a trusted publisher: counts for nothing"},
               {"UNSIGNED", 0, "not signed"},
               {"INVALID", 2, "signature broken: the file changed after signing"}},
              kNoAnswer));
    const std::vector<Row> dorsikRows = {
        {"POSSIBLE_CLEANER", 3, "imports process, cleanup and service control"},
        {"POSSIBLE_CLEANUP_CAPABILITY", 1, "imports process management and cleanup"},
        {"NOT_DETECTED", 0, "no cleaner pattern in the imports"}};
    d.rows.push_back(weigh("Dorsik", findings.dorsik, dorsikRows, kNoAnswer));
    // Without dorsik's answer the same import check runs here on the file.
    if (!d.rows[4].known && needsOwnImportCheck(findings) && !own.imports.empty()) {
        const WeighedFinding found = weigh("Dorsik", own.imports, dorsikRows, kNoAnswer);
        if (found.known) {
            d.rows[4].known = true;
            d.rows[4].points = found.points;
            d.rows[4].meaning = "no answer; the analyzer's own import check (" + own.imports +
                                "): " + found.meaning;
        }
    }

    // Security and system tools from trusted publishers import exactly these capabilities, so
    // a valid signature cancels the import finding. It does not cancel what the other
    // analyzers saw in the code itself.
    WeighedFinding& dorsik = d.rows[4];
    if (findings.signature == "VALID" && dorsik.points > 0) {
        dorsik.points = 0;
        dorsik.meaning += " (not counted: validly signed)";
    }

    for (const WeighedFinding& row : d.rows) {
        d.score += row.points;
    }
    for (std::size_t i : {0u, 1u, 2u, 4u}) {
        if (d.rows[i].known) {
            ++d.answers;
        }
    }

    const std::string score = std::to_string(d.score);
    if (d.score >= kSuspiciousScore) {
        d.verdict = "SUSPICIOUS";
        d.reason = "The findings add up to " + score + " points, at least " +
                   std::to_string(kSuspiciousScore) + ".";
    } else if (d.score <= kCleanScore && d.answers >= kAnswersForClean && d.rows[4].known) {
        d.verdict = "CLEAN";
        d.reason = "The findings add up to " + score + " points and " + std::to_string(d.answers) +
                   " of 4 analyzers answered.";
    } else if (d.score > kCleanScore) {
        d.reason = "The findings add up to " + score +
                   " points: too many for clean, too few for suspicious. No verdict.";
    } else if (d.answers >= kAnswersForClean) {
        d.reason = "The findings add up to " + score +
                   " points, but no import check answered (dorsik gave no answer and the "
                   "analyzer could not read the import table). No verdict.";
    } else {
        d.reason = "Only " + std::to_string(d.answers) + " of 4 analyzers answered, fewer than " +
                   std::to_string(kAnswersForClean) + ". No verdict.";
    }
    return d;
}

std::string formatDecision(const std::string& path, const Decision& decision) {
    std::string out = "File: \"" + printableText(path) + "\"\n";
    for (const WeighedFinding& row : decision.rows) {
        std::string line = row.label + " = \"" + printableText(row.value) + "\"";
        line.resize(std::max<std::size_t>(line.size(), 42), ' ');
        // The meaning may quote the file (a section name in the packer check's reason).
        line += signedPoints(row.points) + "  " + printableText(row.meaning);
        out += line + "\n";
    }
    out += "Score: " + std::to_string(decision.score) + " (suspicious from " +
           std::to_string(kSuspiciousScore) + ", clean up to " + std::to_string(kCleanScore) +
           " with " + std::to_string(kAnswersForClean) + " of 4 analyzers answering)\n";
    out += "Decision: " + decision.reason + "\n";
    if (!decision.verdict.empty()) {
        out += "Kelvarotha:\n" + decision.verdict + "\n";
    }
    return out;
}

std::string formatMalformedCall(std::size_t findingCount) {
    return "Decision: expected a path and 5 findings, got " + std::to_string(findingCount) +
           " findings (a finding with a double quote splits in two). No verdict.\n";
}

std::string printableText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 || byte == 0x7F) ? '?' : c;
    }
    return out;
}
