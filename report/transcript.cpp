/*
 * Reads a scan or check transcript, piece by piece, into a list of programs and counts.
 * decodeInput turns raw bytes into UTF-8 text, feedBytes cuts that into lines for
 * readTranscriptLine, and finishBytes comes last to deliver a final line without a line feed.
 * readTranscriptLine is a state machine whose position is kept in the reader between calls, and it
 * fills the newest record until that block is complete. Storage is bounded: past the limits,
 * beginRecord turns records into mere counts. stopDescription tells where an incomplete transcript
 * broke off.
 */
#include "transcript.h"

#include <cstring>

#include "wtf8.h"

namespace {

// A full block runs through kBlock, kAnalyzerRule, kAnalyzer and kAfterVerdict, then back to
// kBetween. If the verdict comes without the tool's output, kBlock leads straight to
// kAfterVerdict. kDone and kNotTranscript are final.
enum State {
    kStart,
    kBanner,
    kBetween,
    kBlock,
    kAnalyzerRule,
    kAnalyzer,
    kAfterVerdict,
    kClosing,
    kDone,
    kNotTranscript,
};

const std::string kRule = "================================";
const std::string kDashes = "--------------------------------";
// A block holds a handful of weighed lines; a damaged one cannot make a record grow without end.
constexpr std::size_t kMaxReasons = 64;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// `rest` is written only on a match. A text shorter than the prefix compares as different, so no
// length test is needed.
bool startsWith(const std::string& text, const char* prefix, std::string& rest) {
    const std::size_t length = std::strlen(prefix);
    if (text.compare(0, length, prefix) != 0) {
        return false;
    }
    rest = text.substr(length);
    return true;
}

bool isVerdictWord(const std::string& word) {
    return word == "CLEAN" || word == "SUSPICIOUS" || word == "UNKNOWN";
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A signed whole number at the start of `text` (at most 18 digits, so it cannot overflow).
bool leadingNumber(const std::string& text, std::int64_t& value) {
    // Text after the digits is ignored, so "42 files" gives 42. Without a digit the result is
    // false and `value` stays as it was.
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t first = at;
    std::int64_t number = 0;
    while (at < text.size() && isDigit(text[at]) && at - first < 18) {
        number = number * 10 + (text[at] - '0');
        ++at;
    }
    if (at == first) {
        return false;
    }
    value = negative ? -number : number;
    return true;
}

// One weighed line of the deciding tool: `Label = "value"`, blanks, the points, two blanks and
// the meaning. True with the pieces when the line has that form. The value may itself hold a
// double quote, so the closing one is the first that the points column follows.
bool weighedLine(const std::string& line,
                 std::string& label,
                 std::string& value,
                 std::int64_t& points,
                 std::string& meaning) {
    // Take the line Title = "a" b"  +20  text. The label ends at index 5 and the value starts at
    // 9. The quote at 10 is followed by a blank and then b, which is no number, so the search
    // moves to the next quote and yields the value a" b, 20 points and the meaning text.
    const std::size_t equals = line.find(" = \"");
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    const std::size_t valueStart = equals + 4;
    for (std::size_t quote = line.find('"', valueStart); quote != std::string::npos;
         quote = line.find('"', quote + 1)) {
        std::size_t at = quote + 1;
        if (at >= line.size() || line[at] != ' ') {
            continue;
        }
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        std::size_t end = at;
        if (end < line.size() && (line[end] == '+' || line[end] == '-')) {
            ++end;
        }
        const std::size_t digits = end;
        while (end < line.size() && isDigit(line[end])) {
            ++end;
        }
        // At least one digit is needed, with a blank or the end of the line after the last, so
        // that a word such as 20th does not pass for points.
        if (end == digits || (end < line.size() && line[end] != ' ')) {
            continue;
        }
        if (!leadingNumber(line.substr(at, end - at), points)) {
            continue;
        }
        label = line.substr(0, equals);
        value = line.substr(valueStart, quote - valueStart);
        meaning = trimmed(line.substr(end));
        return true;
    }
    return false;
}

void addReason(ProgramRecord& record, const std::string& reason) {
    // Reasons past the limit are dropped without notice, so the earliest ones are kept.
    if (record.reasons.size() < kMaxReasons) {
        record.reasons.push_back(reason);
    }
}

void readAnalyzerLine(ProgramRecord& record, const std::string& raw) {
    const std::string line = trimmed(raw);
    std::string rest;
    std::string label;
    std::string value;
    std::string meaning;
    std::int64_t points = 0;
    // A bare verdict word is skipped because the record takes its verdict from the FINAL_VERDICT
    // line.
    if (line.empty() || line == "Kelvarotha:" || isVerdictWord(line) ||
        startsWith(line, "File: ", rest)) {
        return;
    }
    if (startsWith(line, "Score: ", rest)) {
        std::int64_t score = 0;
        // The first readable score wins, and later Score lines are consumed without effect.
        if (!record.hasScore && leadingNumber(rest, score)) {
            record.hasScore = true;
            record.score = score;
        }
        return;
    }
    if (startsWith(line, "Decision: ", rest)) {
        addReason(record, rest);
        return;
    }
    if (line == "ERROR" || line == "NO_RESULT" || line == "TIMEOUT") {
        addReason(record, "the deciding tool gave no answer (" + line + ")");
        return;
    }
    // Lines worth zero points are not kept as reasons. The plus sign is added by hand because
    // std::to_string writes only a minus: 20 points read as (+20).
    if (weighedLine(line, label, value, points, meaning) && points != 0) {
        addReason(record, label + " " + value + " (" + (points > 0 ? "+" : "") +
                              std::to_string(points) + "): " + meaning);
    }
}

int findingIndex(const std::string& line, std::string& value) {
    for (int i = 0; i < 5; ++i) {
        // The equals sign belongs to the key, so a label that is merely the beginning of a longer
        // one does not match it.
        const std::string key = std::string(kFindingLabels[i]) + "=";
        if (line.compare(0, key.size(), key) == 0) {
            value = line.substr(key.size());
            return i;
        }
    }
    return -1;
}

// An estimate from string lengths and the size of the record itself, without spare capacity.
// beginRecord sums it to compare with kMaxKeptBytes.
std::size_t textHeld(const ProgramRecord& record) {
    std::size_t bytes = record.name.size() + record.path.size() + record.verdict.size() +
                        record.process.size() + record.processId.size() + sizeof record;
    for (const std::string& finding : record.findings) {
        bytes += finding.size();
    }
    for (const std::string& reason : record.reasons) {
        bytes += reason.size() + sizeof reason;
    }
    return bytes;
}

// A new block: kept while the bounds allow, otherwise the last kept block's place is taken
// over once that block has been counted.
void beginRecord(Transcript& transcript) {
    // keptBytes covers the records before the last, which may still be growing. If the limit were
    // 3 programs, block 4 would replace block 3 and block 5 would replace block 4, leaving 1, 2
    // and 5 listed and two in notKept. The newest block thus stays available to stopDescription.
    if (!transcript.programs.empty() &&
        (transcript.programs.size() >= kMaxKeptPrograms || transcript.keptBytes > kMaxKeptBytes)) {
        countProgram(transcript.notKept, transcript.programs.back());
        transcript.programs.back() = ProgramRecord{};
        return;
    }
    if (!transcript.programs.empty()) {
        transcript.keptBytes += textHeld(transcript.programs.back());
    }
    transcript.programs.push_back(ProgramRecord{});
}

// Null means no block is open: there is none yet, or the last one is complete. The pointer leads
// into the vector and may dangle after beginRecord, so it must be fetched again after that call.
ProgramRecord* openRecord(Transcript& transcript) {
    if (transcript.programs.empty() || transcript.programs.back().complete) {
        return nullptr;
    }
    return &transcript.programs.back();
}

}  // namespace

// Besides `programs`, each record raises exactly one of components, clean, suspicious, unknown and
// unfinished. A component returns early, so its findings are not counted. A missing or
// unrecognised verdict counts as unfinished.
void countProgram(ReportCounts& counts, const ProgramRecord& record) {
    ++counts.programs;
    if (record.component) {
        ++counts.components;
        return;
    }
    for (int i = 0; i < 5; ++i) {
        if (record.hasFinding[i]) {
            ++counts.findings[i][record.findings[i]];
        }
    }
    if (record.verdict == "CLEAN") {
        ++counts.clean;
    } else if (record.verdict == "SUSPICIOUS") {
        ++counts.suspicious;
    } else if (record.verdict == "UNKNOWN") {
        ++counts.unknown;
    } else {
        ++counts.unfinished;
    }
}

bool isTranscript(const TranscriptReader& reader) {
    return reader.transcript.kind != TranscriptKind::None;
}

bool readTranscriptLine(TranscriptReader& reader, std::string line) {
    // Removing the carriage return lets lines that end in CRLF match the exact comparisons below.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    Transcript& transcript = reader.transcript;
    ++transcript.lines;
    // The previous line's flag must be saved before this line's result replaces it, since a block
    // begins only on the line right after a rule.
    const bool afterRule = reader.afterRule;
    reader.afterRule = line == kRule;
    std::string rest;

    switch (reader.state) {
        case kStart:
            // Blank lines before the first rule are accepted. Any other line there makes the
            // reader refuse the input for good.
            if (line.empty()) {
                return true;
            }
            reader.state = line == kRule ? kBanner : kNotTranscript;
            return reader.state != kNotTranscript;
        case kBanner: {
            const std::string title = trimmed(line);
            if (title == "KELVAROTHA") {
                transcript.kind = TranscriptKind::Scan;
            } else if (title == "KELVAROTHA CHECK") {
                transcript.kind = TranscriptKind::Check;
            } else {
                reader.state = kNotTranscript;
                return false;
            }
            reader.state = kBetween;
            return true;
        }
        case kDone:
            // Lines after the closing block are accepted and ignored, though they still raise the
            // line count.
            return true;
        case kNotTranscript:
            return false;
        default:
            break;
    }

    // A block or the closing block begins right after a rule, wherever the reader stood: a
    // block cut short is followed by the next one.
    if (afterRule && startsWith(line, "Application: ", rest)) {
        // A record that was cut short keeps `complete` false and whatever it had gathered so far.
        beginRecord(transcript);
        transcript.programs.back().name = rest;
        transcript.lastBlockLine = transcript.lines;
        reader.state = kBlock;
        return true;
    }
    if (afterRule &&
        (line == "Kelvarotha scan completed." || line == "Kelvarotha check completed.")) {
        reader.state = kClosing;
        // Lets stopDescription tell a break inside the closing block from one before it.
        transcript.closingBegun = true;
        return true;
    }

    ProgramRecord* record = openRecord(transcript);
    switch (reader.state) {
        case kBetween:
            if (startsWith(line, "Applications found: ", rest) ||
                startsWith(line, "Files to check: ", rest)) {
                std::int64_t count = 0;
                if (leadingNumber(rest, count) && count >= 0) {
                    transcript.hasFoundCount = true;
                    transcript.foundCount = static_cast<std::uint64_t>(count);
                }
            } else if (startsWith(line, "Not read: ", rest)) {
                transcript.notRead.push_back(rest);
            }
            return true;
        case kBlock: {
            if (record == nullptr) {
                reader.state = kBetween;
                return true;
            }
            std::string value;
            const int finding = findingIndex(line, value);
            if (finding >= 0) {
                // A finding printed twice keeps its last value, whereas the path keeps its first.
                record->findings[finding] = value;
                record->hasFinding[finding] = true;
            } else if (startsWith(line, "Path: ", rest) && record->path.empty()) {
                record->path = rest;
            } else if (line == "OS_PROTECTED=YES") {
                record->osProtected = true;
            } else if (line == "KELVAROTHA_COMPONENT=YES") {
                record->component = true;
            } else if (line == "Skipping self-analysis." && record->component) {
                // The skip line has effect only after the component flag was read. The record is
                // then complete without a verdict, which does no harm in countProgram, as
                // components return before the verdict is looked at.
                record->complete = true;
                reader.state = kBetween;
            } else if (line == "ANALYZER") {
                reader.state = kAnalyzerRule;
            } else if (startsWith(line, "FINAL_VERDICT=", rest)) {
                record->verdict = rest;
                reader.state = kAfterVerdict;
            } else if (!line.empty() && line != kRule && !startsWith(line, "OS_PROTECTED=", rest)) {
                // A line the scan does not print in a block (kelvarotha-check's word on a path
                // it could not check): kept as a reason.
                addReason(*record, trimmed(line));
            }
            return true;
        }
        case kAnalyzerRule:
            reader.state = kAnalyzer;
            // The row of dashes is optional. Any other line here falls through and is read as the
            // first line of the tool's output, so it is not lost.
            if (line == kDashes) {
                return true;
            }
            [[fallthrough]];
        case kAnalyzer:
            if (record == nullptr) {
                reader.state = kBetween;
                return true;
            }
            // The deciding tool's output ends where the scan's verdict line follows it.
            if (startsWith(line, "FINAL_VERDICT=", rest) && isVerdictWord(rest)) {
                // Only the three known words end the tool's output, while kBlock takes whatever
                // follows the equals sign.
                record->verdict = rest;
                reader.state = kAfterVerdict;
            } else {
                readAnalyzerLine(*record, line);
            }
            return true;
        case kAfterVerdict:
            if (record == nullptr) {
                reader.state = kBetween;
            } else if (startsWith(line, "ProcessProtection=", rest)) {
                record->process = rest;
            } else if (startsWith(line, "ProcessID=", rest)) {
                std::int64_t id = 0;
                // Formatting the parsed number again drops a plus sign and trailing text, so "+42
                // x" is stored as 42. jsonLines depends on this, as it writes the string as a bare
                // number.
                if (leadingNumber(rest, id) && id >= 0) {
                    record->processId = std::to_string(id);
                }
            } else if (line == kRule) {
                // The rule ends this block, and through afterRule the same line can introduce the
                // next block or the closing one.
                record->complete = true;
                reader.state = kBetween;
            }
            return true;
        case kClosing:
            if (line == kRule) {
                transcript.closed = true;
                reader.state = kDone;
            }
            return true;
        default:
            return true;
    }
}

void feedBytes(LineSplitter& splitter, TranscriptReader& reader, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t feed = bytes.find('\n', at);
        const std::size_t end = feed == std::string::npos ? bytes.size() : feed;
        if (!splitter.overlong) {
            // `pending` does not grow past kMaxLineLength, so the subtraction cannot wrap. If the
            // limit were 4, the line abcdef would be kept as abcd and the rest skipped up to the
            // line feed.
            const std::size_t room = kMaxLineLength - splitter.pending.size();
            const std::size_t take = end - at < room ? end - at : room;
            splitter.pending.append(bytes, at, take);
            splitter.overlong = take < end - at;
        }
        // A piece may end in mid-line: ab, then c, a line feed and d gives the line abc and leaves
        // d pending.
        if (feed == std::string::npos) {
            return;
        }
        readTranscriptLine(reader, splitter.pending);
        splitter.pending.clear();
        splitter.overlong = false;
        at = feed + 1;
    }
}

void finishBytes(LineSplitter& splitter, TranscriptReader& reader) {
    // An empty remainder is not passed on, so input ending with a line feed does not gain an extra
    // line in the count.
    if (!splitter.pending.empty()) {
        readTranscriptLine(reader, splitter.pending);
        splitter.pending.clear();
    }
    splitter.overlong = false;
}

std::string decodeInput(InputDecoder& decoder, const std::string& bytes, bool last) {
    std::string text = decoder.carry + bytes;
    decoder.carry.clear();
    if (decoder.form == 0) {
        // The longest mark tested below has three bytes, so a shorter start is held back until
        // more arrives or the input ends.
        if (text.size() < 3 && !last) {
            decoder.carry = text;
            return std::string();
        }
        // Form 2 is UTF-16 with the low byte first, form 1 is passed through as it is, and 0 means
        // undecided. The mark has to be removed, or it would stand before the first rule and
        // readTranscriptLine would refuse the input.
        if (text.compare(0, 2, "\xFF\xFE") == 0) {
            decoder.form = 2;
            text.erase(0, 2);
        } else {
            decoder.form = 1;
            if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                text.erase(0, 3);
            }
        }
    }
    if (decoder.form == 1) {
        return text;
    }
    // An odd last byte is half a unit and waits in `carry`. Of 5 bytes 4 are usable, but if the
    // second unit is a lead surrogate, 2 are used and 3 are carried over.
    std::size_t usable = text.size() - text.size() % 2;
    // A lead surrogate at the end of a piece waits for its partner in the next one.
    if (!last && usable >= 2) {
        // With the low byte first, the last usable byte is the high half of the unit, and D8 to DB
        // there marks a lead surrogate.
        const unsigned high = static_cast<unsigned char>(text[usable - 1]);
        if (high >= 0xD8 && high <= 0xDB) {
            usable -= 2;
        }
    }
    std::u16string units;
    units.reserve(usable / 2);
    for (std::size_t i = 0; i < usable; i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                              (static_cast<unsigned char>(text[i + 1]) << 8)));
    }
    decoder.carry = text.substr(usable);
    // No piece follows the last one, so a leftover half unit is dropped.
    if (last) {
        decoder.carry.clear();
    }
    return wtf8FromUtf16(units);
}

std::string stopDescription(const Transcript& transcript) {
    // The result is empty both when the closing block was read to its rule and when no banner was
    // recognised.
    if (transcript.closed || transcript.kind == TranscriptKind::None) {
        return std::string();
    }
    const std::string line = "at line " + std::to_string(transcript.lines);
    if (!transcript.programs.empty() && !transcript.programs.back().complete) {
        const ProgramRecord& last = transcript.programs.back();
        std::string where = "inside the block of " + (last.path.empty() ? last.name : last.path);
        if (!last.verdict.empty()) {
            where += " (after its verdict)";
        } else {
            int printed = 0;
            for (int i = 0; i < 5; ++i) {
                printed += last.hasFinding[i] ? 1 : 0;
            }
            where += " (" + std::to_string(printed) + " of 5 findings, no verdict)";
        }
        return line + ", " + where;
    }
    if (transcript.closingBegun) {
        return line + ", inside the closing block";
    }
    std::string counted;
    // Programs that were only counted are included: 3 kept and 2 counted, with 9 announced, give
    // "(5 of 9 programs)".
    if (transcript.hasFoundCount) {
        counted = " (" + std::to_string(transcript.programs.size() + transcript.notKept.programs) +
                  " of " + std::to_string(transcript.foundCount) + " programs)";
    }
    return line + ", before the closing block" + counted;
}
