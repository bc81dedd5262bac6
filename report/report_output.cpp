/*
 * Turns a transcript that has already been read into three texts: a console summary, JSON Lines
 * and an HTML page. Each builder starts from countTranscript, so their totals agree. The summary
 * and the page list the programs chosen and ordered by programsToLookAt, while the JSON output has
 * a line for each kept program. Free text goes through jsonString or htmlText before it enters
 * those formats, and both use sequenceAt to step through the UTF-8 and replace broken bytes. The
 * transcript is only read, and no state is kept between calls.
 */
#include "report_output.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The length of the well-formed UTF-8 (WTF-8) sequence at `at`, with its code point; 0 when
// the byte there begins none.
std::size_t sequenceAt(const std::string& text, std::size_t at, std::uint32_t& point) {
    // The cast matters where char is signed: without it a byte such as 0xC3 would turn into a huge
    // unsigned value and miss the ranges below. `at` must be below text.size().
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned first = byte(at);
    if (first < 0x80) {
        point = first;
        return 1;
    }
    std::size_t length = 0;
    // The smallest code point that needs this many bytes. The test after the loop uses it to
    // refuse overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    std::uint32_t minimum = 0;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character.
    // Bytes 80 to BF continue a sequence and cannot begin one.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        point = first & 0x1F;
        minimum = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        point = first & 0x0F;
        minimum = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        point = first & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop, so a sequence cut off at the end of the text is not read past it.
    // The subtraction cannot wrap while `at` lies inside the text.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits. For C3 A9 the first byte leaves 3, and (3 << 6) |
        // 0x29 gives 0xE9.
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // The upper bound is still needed after the first-byte test, as F4 90 80 80 decodes to
    // 0x110000. Surrogates pass, ED A0 80 giving 0xD800, and the callers decide what to write for
    // them.
    if (point < minimum || point > 0x10FFFF) {
        return 0;
    }
    return length;
}

bool isSurrogate(std::uint32_t point) {
    return point >= 0xD800 && point <= 0xDFFF;
}

std::string hex4(std::uint32_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(value & 0xFFFF));
    return buffer;
}

const char* const kReplacement = "\xEF\xBF\xBD";

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

std::string jsonOrNull(const std::string& text) {
    return text.empty() ? std::string("null") : jsonString(text);
}

// Exact match with two words, so a block without a verdict is left out of the lists too. htmlPage
// relies on this when it writes the verdict into the markup unescaped.
bool needsLook(const ProgramRecord& record) {
    return record.verdict == "SUSPICIOUS" || record.verdict == "UNKNOWN";
}

// The programs that need a look, highest score first (no score last), then in scan order.
std::vector<const ProgramRecord*> programsToLookAt(const Transcript& transcript) {
    std::vector<const ProgramRecord*> chosen;
    for (const ProgramRecord& record : transcript.programs) {
        if (needsLook(record)) {
            // The pointers lead into transcript.programs, so the result can be used only while
            // that vector exists unchanged.
            chosen.push_back(&record);
        }
    }
    // Stability is what keeps scan order among equal scores. Scores of 5, none, 9, 5 come out as
    // 9, the first 5, the second 5, none.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const ProgramRecord* a, const ProgramRecord* b) {
                         if (a->hasScore != b->hasScore) {
                             return a->hasScore;
                         }
                         // Two records without a score must compare as equal, whatever their score
                         // fields hold, to keep the ordering consistent for the sort.
                         return a->hasScore && a->score > b->score;
                     });
    return chosen;
}

std::string findingsLine(const ProgramRecord& record) {
    std::string line;
    for (int i = 0; i < 5; ++i) {
        if (!line.empty()) {
            line += ' ';
        }
        // The placeholder is for a finding whose line was not read. One printed with nothing after
        // the equals sign has its flag set and shows as empty.
        line += std::string(kFindingLabels[i]) + "=" +
                (record.hasFinding[i] ? record.findings[i] : std::string("(not printed)"));
    }
    return line;
}

std::string pathOf(const ProgramRecord& record) {
    return record.path.empty() ? record.name : record.path;
}

}  // namespace

ReportCounts countTranscript(const Transcript& transcript) {
    // Starts from a copy of the totals for programs that lost their place in the list. beginRecord
    // counts a record there just before replacing it, so no program is counted twice.
    ReportCounts counts = transcript.notKept;
    for (const ProgramRecord& record : transcript.programs) {
        countProgram(counts, record);
    }
    return counts;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // The index moves by whole sequences, so a multi-byte character is copied in one piece. Each
    // pass advances by at least one byte, which ends the loop.
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t point = 0;
        const std::size_t length = sequenceAt(text, at, point);
        if (length == 0) {
            out += kReplacement;
            // Moving on by a single byte lets reading resume at the next possible start: in E2 41
            // the first byte is replaced and the A survives.
            ++at;
            continue;
        }
        if (isSurrogate(point)) {
            out += "\\u" + hex4(point);
        } else if (point == '"') {
            out += "\\\"";
        } else if (point == '\\') {
            out += "\\\\";
        } else if (point < 0x20) {
            out += "\\u" + hex4(point);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

std::string htmlText(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t point = 0;
        const std::size_t length = sequenceAt(text, at, point);
        // Unlike jsonString, this has no usable escape for a lone surrogate, so its three bytes
        // together give one replacement character. A bad byte is replaced on its own.
        if (length == 0 || isSurrogate(point)) {
            out += kReplacement;
            at += length == 0 ? 1 : length;
            continue;
        }
        // The output goes to a separate string that is not scanned again, so the ampersands of
        // these entities are not escaped a second time.
        switch (point) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

std::string summaryText(const Transcript& transcript, const std::string& host) {
    const ReportCounts counts = countTranscript(transcript);
    std::string out = "Kelvarotha report\n";
    if (!host.empty()) {
        out += "Machine: " + host + "\n";
    }
    out += "Programs found: " + number(counts.programs);
    // The announced figure is added only when it differs from the count, as in "Programs found: 12
    // of 15 announced".
    if (transcript.hasFoundCount && transcript.foundCount != counts.programs) {
        out += " of " + number(transcript.foundCount) + " announced";
    }
    out += "\n";
    out += "CLEAN: " + number(counts.clean) + "\n";
    out += "SUSPICIOUS: " + number(counts.suspicious) + "\n";
    out += "UNKNOWN: " + number(counts.unknown) + "\n";
    // Components and unfinished blocks are part of the total but of no verdict count. With 10
    // programs, 6 CLEAN, 1 SUSPICIOUS and 1 UNKNOWN, the other 2 appear in the next two lines.
    if (counts.components > 0) {
        out += "Own programs skipped: " + number(counts.components) + "\n";
    }
    if (counts.unfinished > 0) {
        out += "Without a verdict (block cut short): " + number(counts.unfinished) + "\n";
    }
    if (!transcript.notRead.empty()) {
        out += "Folders not read: " + number(transcript.notRead.size()) + "\n";
    }
    if (transcript.notKept.programs > 0) {
        out += "Counted but not listed (too many to keep): " + number(transcript.notKept.programs) +
               "\n";
    }
    out += "Findings:\n";
    for (int i = 0; i < 5; ++i) {
        std::string line = "  " + std::string(kFindingLabels[i]) + ":";
        if (counts.findings[i].empty()) {
            line += " (none)";
        }
        // Each value is followed by its count and a comma, and the last comma is removed after the
        // loop, giving "A 3, B 9". An empty value gets a name, as its count would otherwise stand
        // alone.
        for (const auto& value : counts.findings[i]) {
            line += " " + (value.first.empty() ? std::string("(empty)") : value.first) + " " +
                    number(value.second) + ",";
        }
        if (line.back() == ',') {
            line.pop_back();
        }
        out += line + "\n";
    }
    const std::string stop = stopDescription(transcript);
    out +=
        stop.empty() ? "Transcript: complete\n" : "Transcript: incomplete, it stops " + stop + "\n";
    // The number in the heading comes from the full counts, so it can exceed the programs listed
    // beneath it when some were counted but not kept.
    for (const char* verdict : {"SUSPICIOUS", "UNKNOWN"}) {
        // The std::string makes this a comparison of text; two plain char pointers would compare
        // addresses.
        const std::uint64_t count =
            std::string(verdict) == "SUSPICIOUS" ? counts.suspicious : counts.unknown;
        if (count == 0) {
            continue;
        }
        out += "\n" + std::string(verdict) + " (" + number(count) + ")\n";
        for (const ProgramRecord* record : programsToLookAt(transcript)) {
            if (record->verdict != verdict) {
                continue;
            }
            out += "  " + pathOf(*record) + "\n";
            out += "    " + findingsLine(*record) + "\n";
            out += "    Score: " +
                   (record->hasScore ? std::to_string(record->score) : std::string("none")) + "\n";
            for (const std::string& reason : record->reasons) {
                out += "    - " + reason + "\n";
            }
            // An absent process line and NO_ACTION both print nothing. htmlPage applies the same
            // test, so the two should change together.
            if (!record->process.empty() && record->process != "NO_ACTION") {
                out += "    Process: " + record->process +
                       (record->processId.empty() ? "" : " " + record->processId) + "\n";
            }
        }
    }
    return out;
}

std::string jsonLines(const Transcript& transcript, const std::string& host) {
    const ReportCounts counts = countTranscript(transcript);
    const std::string hostJson = jsonOrNull(host);
    std::string out = "{\"record\":\"summary\",\"host\":" + hostJson;
    // The leading std::string turns the + into concatenation, since two char pointers cannot be
    // added. Several lines below need it for the same reason.
    out += std::string(",\"tool\":") +
           (transcript.kind == TranscriptKind::Check ? "\"kelvarotha-check\"" : "\"kelvarotha\"");
    // The transcript itself holds no clock reading; a collector stamps the time it reads.
    out += ",\"started\":null,\"ended\":null";
    out += ",\"programs\":" + number(counts.programs);
    // null means that no number was announced, which differs from an announced 0.
    out += ",\"announced\":" +
           (transcript.hasFoundCount ? number(transcript.foundCount) : std::string("null"));
    out += ",\"verdicts\":{\"CLEAN\":" + number(counts.clean) +
           ",\"SUSPICIOUS\":" + number(counts.suspicious) +
           ",\"UNKNOWN\":" + number(counts.unknown) + "}";
    out += ",\"components\":" + number(counts.components);
    out += ",\"unfinished\":" + number(counts.unfinished);
    out += ",\"not_listed\":" + number(transcript.notKept.programs);
    out += ",\"findings\":{";
    for (int i = 0; i < 5; ++i) {
        out += std::string(i > 0 ? "," : "") + "\"" + kFindingLabels[i] + "\":{";
        bool first = true;
        // The values are text from the transcript and need escaping as keys too. `first` places
        // the commas, and a finding without values gives {}.
        for (const auto& value : counts.findings[i]) {
            out += (first ? "" : ",") + jsonString(value.first) + ":" + number(value.second);
            first = false;
        }
        out += "}";
    }
    out += "}";
    out += ",\"folders_not_read\":[";
    for (std::size_t i = 0; i < transcript.notRead.size(); ++i) {
        out += (i > 0 ? "," : "") + jsonString(transcript.notRead[i]);
    }
    out += "]";
    // `complete` becomes true only with the rule that ends the closing block. stopDescription then
    // returns an empty string, so `stopped` is null.
    out += std::string(",\"complete\":") + (transcript.closed ? "true" : "false");
    out += ",\"stopped\":" + jsonOrNull(stopDescription(transcript));
    out += ",\"lines\":" + number(transcript.lines) + "}\n";

    // Covers each kept program, CLEAN ones and components included. Those counted only have no
    // line here and appear in not_listed above.
    for (const ProgramRecord& record : transcript.programs) {
        std::string line = "{\"record\":\"program\",\"host\":" + hostJson;
        line += ",\"path\":" + jsonString(record.path);
        line += ",\"name\":" + jsonString(record.name);
        line += ",\"findings\":{";
        for (int i = 0; i < 5; ++i) {
            // null marks a finding that was not printed, while one printed without a value becomes
            // an empty string.
            line += std::string(i > 0 ? "," : "") + "\"" + kFindingLabels[i] +
                    "\":" + (record.hasFinding[i] ? jsonString(record.findings[i]) : "null");
        }
        line += "}";
        line += ",\"verdict\":" + jsonOrNull(record.verdict);
        line += ",\"score\":" + (record.hasScore ? std::to_string(record.score) : "null");
        line += ",\"reasons\":[";
        for (std::size_t i = 0; i < record.reasons.size(); ++i) {
            line += (i > 0 ? "," : "") + jsonString(record.reasons[i]);
        }
        line += "]";
        line += ",\"process\":" + jsonOrNull(record.process);
        // Written without quotes, as a JSON number. That works because readTranscriptLine stores
        // the id by formatting a parsed non-negative integer, so the string is either digits or
        // empty.
        line += ",\"process_id\":" + (record.processId.empty() ? "null" : record.processId);
        line += std::string(",\"os_protected\":") + (record.osProtected ? "true" : "false");
        line += std::string(",\"component\":") + (record.component ? "true" : "false");
        line += std::string(",\"complete\":") + (record.complete ? "true" : "false") + "}\n";
        out += line;
    }
    return out;
}

std::string htmlPage(const Transcript& transcript, const std::string& host) {
    const ReportCounts counts = countTranscript(transcript);
    // Components and unfinished blocks are in none of these three counts. Including them in the
    // total would leave part of the bar unfilled.
    const std::uint64_t judged = counts.clean + counts.suspicious + counts.unknown;
    // One of 4 judged programs gives 25.000000. The zero test guards the division.
    const auto share = [&](std::uint64_t part) {
        // Hundredths of a percent, so the bar's parts add up to its width.
        return judged == 0 ? std::string("0")
                           : std::to_string(static_cast<double>(part) * 100.0 /
                                            static_cast<double>(judged));
    };
    // The style rules .CLEAN, .SUSPICIOUS and .UNKNOWN are named after the verdict words, which
    // the bar, the legend and the table write as class attributes. Changing a word means changing
    // its rule as well.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Kelvarotha report" +
        (host.empty() ? std::string() : " - " + htmlText(host)) +
        "</title>\n<style>\n"
        "body{font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif;margin:0;"
        "padding:1.5rem;background:#f6f7f9;color:#1d2330;line-height:1.4}\n"
        "h1{font-size:1.5rem;margin:0 0 .25rem}\n"
        ".sub{color:#566;margin:0 0 1.25rem}\n"
        ".cards{display:flex;flex-wrap:wrap;gap:.75rem;margin-bottom:1rem}\n"
        ".card{background:#fff;border-radius:8px;padding:.75rem 1rem;min-width:8rem;"
        "box-shadow:0 1px 2px rgba(0,0,0,.12)}\n"
        ".card b{display:block;font-size:1.6rem}\n"
        ".bar{display:flex;height:1.25rem;border-radius:6px;overflow:hidden;background:#dde;"
        "margin-bottom:.5rem}\n"
        ".CLEAN{background:#2e8b57;color:#fff}.SUSPICIOUS{background:#c0392b;color:#fff}"
        ".UNKNOWN{background:#d68910;color:#fff}\n"
        ".legend span{display:inline-block;margin-right:1rem}\n"
        ".legend i{display:inline-block;width:.8rem;height:.8rem;border-radius:2px;"
        "margin-right:.3rem;vertical-align:-1px}\n"
        ".note{background:#fff4d6;border-left:4px solid #d68910;padding:.5rem .75rem;"
        "margin:1rem 0}\n"
        ".wrap{overflow-x:auto;background:#fff;border-radius:8px;"
        "box-shadow:0 1px 2px rgba(0,0,0,.12)}\n"
        "table{border-collapse:collapse;width:100%;min-width:36rem}\n"
        "th,td{text-align:left;vertical-align:top;padding:.5rem .75rem;"
        "border-bottom:1px solid #e4e6eb}\n"
        "th{background:#eef0f4;font-size:.85rem;white-space:nowrap}\n"
        "th.sorted::after{content:\" \\25BC\"}\n"
        "td.path{word-break:break-all;font-family:ui-monospace,Consolas,monospace;"
        "font-size:.85rem}\n"
        "td.score{text-align:right;font-weight:bold}\n"
        ".verdict{display:inline-block;padding:0 .4rem;border-radius:4px;font-size:.8rem}\n"
        "ul{margin:0;padding-left:1.1rem}\n"
        ".findings{color:#566;font-size:.8rem;word-break:normal;overflow-wrap:anywhere}\n"
        "@media (max-width:600px){body{padding:.75rem}.card{min-width:6rem;flex:1}"
        "table,thead,tbody,tr,td{display:block;min-width:0}thead{display:none}"
        "tr{border-bottom:2px solid #dde}td{border:none;padding:.3rem .6rem}"
        "td.score{text-align:left}td.score::before{content:\"Score: \";font-weight:normal}}\n"
        "</style>\n</head>\n<body>\n<h1>Kelvarotha report</h1>\n<p class=\"sub\">";
    out += host.empty() ? std::string("Scan transcript") : "Machine " + htmlText(host);
    out += transcript.kind == TranscriptKind::Check ? " &middot; kelvarotha-check" : "";
    out += "</p>\n<div class=\"cards\">\n";
    // Appends to `out` at once, so the order of the calls is the order of the cards. `kind` is a
    // CSS colour, or empty for none. Neither it nor `label` is escaped, so both must be fixed
    // text.
    const auto card = [&](const std::string& label, std::uint64_t value, const char* kind) {
        out += std::string("<div class=\"card\"><b") +
               (kind[0] != '\0' ? std::string(" style=\"color:") + kind + "\"" : "") + ">" +
               number(value) + "</b>" + label + "</div>\n";
    };
    card("programs found", counts.programs, "");
    card("CLEAN", counts.clean, "#2e8b57");
    card("SUSPICIOUS", counts.suspicious, "#c0392b");
    card("UNKNOWN", counts.unknown, "#d68910");
    if (counts.components > 0) {
        card("own programs skipped", counts.components, "");
    }
    out += "</div>\n<div class=\"bar\" role=\"img\" aria-label=\"verdicts\">";
    const std::pair<const char*, std::uint64_t> parts[] = {
        {"CLEAN", counts.clean}, {"SUSPICIOUS", counts.suspicious}, {"UNKNOWN", counts.unknown}};
    for (const auto& part : parts) {
        // A verdict with no programs gets no element in the bar, but the legend below still shows
        // it with 0.
        if (part.second > 0) {
            out += std::string("<div class=\"") + part.first +
                   "\" style=\"width:" + share(part.second) + "%\"></div>";
        }
    }
    out += "</div>\n<p class=\"legend\">";
    for (const auto& part : parts) {
        out += std::string("<span><i class=\"") + part.first + "\"></i>" + part.first + " " +
               number(part.second) + "</span>";
    }
    out += "</p>\n";
    const std::string stop = stopDescription(transcript);
    if (!stop.empty()) {
        // The description can contain a program's path or name from the transcript, hence the
        // escaping.
        out += "<p class=\"note\">The transcript is incomplete: it stops " + htmlText(stop) +
               ".</p>\n";
    }
    if (!transcript.notRead.empty()) {
        out +=
            "<p class=\"note\">Folders not read: " + number(transcript.notRead.size()) + "</p>\n";
    }
    const std::vector<const ProgramRecord*> chosen = programsToLookAt(transcript);
    // This number matches the table rows, so it covers kept programs only, while the cards use the
    // full counts.
    out += "<h2>Programs that need a look (" + number(chosen.size()) + ")</h2>\n";
    if (chosen.empty()) {
        out += "<p>None: every program read CLEAN.</p>\n";
    } else {
        out +=
            "<div class=\"wrap\"><table>\n<thead><tr><th class=\"sorted\">Score</th>"
            "<th>Verdict</th><th>Program</th><th>Reasons</th></tr></thead>\n<tbody>\n";
        for (const ProgramRecord* record : chosen) {
            // The verdict is written unescaped, as class and as text, because programsToLookAt
            // lets through just two fixed words. Path, findings and reasons are free text and are
            // escaped.
            out += "<tr><td class=\"score\">" +
                   (record->hasScore ? std::to_string(record->score) : std::string("&ndash;")) +
                   "</td><td><span class=\"verdict " + record->verdict + "\">" + record->verdict +
                   "</span></td><td class=\"path\">" + htmlText(pathOf(*record)) +
                   "<div class=\"findings\">" + htmlText(findingsLine(*record)) +
                   "</div></td><td><ul>";
            for (const std::string& reason : record->reasons) {
                out += "<li>" + htmlText(reason) + "</li>";
            }
            if (!record->process.empty() && record->process != "NO_ACTION") {
                out += "<li>Process: " + htmlText(record->process) +
                       (record->processId.empty() ? "" : " " + record->processId) + "</li>";
            }
            out += "</ul></td></tr>\n";
        }
        out += "</tbody></table></div>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}
