#include "command_text.h"

#include <algorithm>
#include <array>
#include <exception>
#include <set>

#include "file_stream.h"

namespace {

// No command word is longer; a longer word is kept cut and matches nothing.
constexpr std::size_t kWordLimit = 64;
// The longest -EncodedCommand argument decoded: a command line holds at most 32,767 units, so
// a real one decodes to less than 32 KiB.
constexpr std::size_t kPayloadLimit = 43692;
// How many words after "wmic ... process", "wmic ... shadowcopy" or "bcdedit" their verb or
// switch may come.
constexpr int kCommandWords = 12;

constexpr std::size_t kChunk = std::size_t{1} << 20;
// The most of a literal that is read again joined to its neighbour the other way round: the
// pieces of a split command are short.
constexpr std::size_t kLiteralLimit = 256;

bool isText(unsigned u) {
    return u == 9 || u == 10 || u == 13 || (u >= 0x20 && u < 0x7F);
}

bool isSeparator(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case '&':
        case '|':
        case '<':
        case '>':
        case '(':
        case ')':
        case ';':
        case ',':
        case '"':
        case '\'':
        case '`':
            return true;
        default:
            return false;
    }
}

// The program a word names: the part after its folder, without ".exe" ("C:\x\taskkill.exe").
// A switch ("/f") keeps its slash.
std::string programOf(const std::string& word) {
    std::size_t from = 0;
    if (!word.empty() && word[0] != '/') {
        const std::size_t slash = word.find_last_of("\\/");
        if (slash != std::string::npos && slash + 1 < word.size()) {
            from = slash + 1;
        }
    }
    std::string name = word.substr(from);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
        name.resize(name.size() - 4);
    }
    return name;
}

// PowerShell takes any prefix of -EncodedCommand, and -ec.
bool isEncodedFlag(const std::string& word) {
    static const std::string kFlag = "encodedcommand";
    if (word.size() < 2 || word[0] != '-') {
        return false;
    }
    const std::string rest = word.substr(1);
    return rest == "ec" ||
           (rest.size() <= kFlag.size() && kFlag.compare(0, rest.size(), rest) == 0);
}

// The words the commands are made of: a word split across two literals is read whole only when
// the whole is one of these.
const std::set<std::string>& commandWords() {
    static const std::set<std::string> words = {
        "taskkill",
        "tskill",
        "stop-process",
        "spps",
        "tasklist",
        "get-process",
        "stop-service",
        "remove-itemproperty",
        "remove-item",
        "wmic",
        "process",
        "shadowcopy",
        "delete",
        "terminate",
        "sc",
        "stop",
        "config",
        "net",
        "net1",
        "reg",
        "del",
        "erase",
        "rd",
        "rmdir",
        "vssadmin",
        "shadows",
        "wbadmin",
        "catalog",
        "systemstatebackup",
        "backup",
        "bcdedit",
        "recoveryenabled",
        "bootstatuspolicy",
        "ignoreallfailures",
        "powershell",
        "pwsh",
    };
    return words;
}

// A switch or a path after del/rd: "del /f", "rd /s", "del C:\x", "del %TEMP%\*": the word
// "del" alone is common in other languages' text.
bool switchOrPath(const std::string& word) {
    return (word.size() >= 2 && word[0] == '/') || word.find_first_of("\\%*") != std::string::npos;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

}  // namespace

struct CommandTextScan::Lane {
    Lane(bool canDecode, bool canReplay, const char* namePrefix)
        : decodes(canDecode), replays(canReplay), prefix(namePrefix) {}

    const bool decodes;  // may decode an -EncodedCommand argument (not inside one)
    const bool replays;  // reads each literal again before the one that came before it
    const std::string prefix;

    // The literal being read and the one before it, when only zeros lay between them (at most
    // kLiteralLimit characters of each).
    std::string literal;
    bool literalLong = false;
    std::string lastLiteral;
    bool hasLast = false;

    bool inRun = false;
    std::size_t zeros = 0;  // zero units since this run's last text unit
    std::string word;       // the word being read, as written (letters in lower case)
    bool longWord = false;
    // The last word of a literal, held until the next literal's first word shows whether the
    // two are one word split in two.
    std::string held;
    bool holding = false;
    bool continuing = false;  // the word being read began a literal right after `held`
    std::string previous;     // the two words before, as programOf gives them
    std::string beforePrevious;
    bool previousMachine = false;  // the word before named a machine (\\server)
    int wmicProcess = 0;
    int wmicShadow = 0;
    int bcdedit = 0;
    bool expectPayload = false;
    bool inPayload = false;
    std::string payload;  // the base64 text of an -EncodedCommand argument (case kept)
    bool payloadTooLong = false;
};

CommandTextScan::CommandTextScan() {
    for (std::unique_ptr<Lane>& lane : lanes_) {
        lane = std::make_unique<Lane>(true, true, "");
    }
}

CommandTextScan::~CommandTextScan() = default;

namespace {

using Lane = CommandTextScan::Lane;

void hit(const Lane& lane, CommandSight& sight, CommandGroup group, const std::string& name) {
    sight.groups[static_cast<std::size_t>(group)] = true;
    const std::string shown = lane.prefix + name;
    const bool seen = std::any_of(sight.names.begin(), sight.names.end(),
                                  [&](const CommandName& n) { return n.name == shown; });
    if (!seen && sight.names.size() < kMaxCommandNames) {
        sight.names.push_back({group, shown});
    }
}

void step(Lane& lane, unsigned unit, CommandSight& sight);
void endRun(Lane& lane, CommandSight& sight);

// One whole word, in reading order, against the commands' rules.
void onWord(Lane& lane, const std::string& raw, CommandSight& sight) {
    const std::string w = programOf(raw);
    const std::string& p1 = lane.previous;
    const std::string& p2 = lane.beforePrevious;
    if (w == "taskkill" || w == "tskill" || w == "stop-process" || w == "spps") {
        hit(lane, sight, CommandGroup::Termination, w);
    } else if (w == "tasklist" || w == "get-process") {
        hit(lane, sight, CommandGroup::Enumeration, w);
    } else if (w == "stop-service") {
        hit(lane, sight, CommandGroup::ServiceControl, w);
    } else if (w == "remove-itemproperty") {
        hit(lane, sight, CommandGroup::RegistryCleanup, w);
    } else if (w == "remove-item") {
        hit(lane, sight, CommandGroup::FileCleanup, w);
    }
    // wmic takes global switches before its alias: "wmic /node:x process".
    if (p1 == "wmic" || p2 == "wmic") {
        if (w == "process") {
            hit(lane, sight, CommandGroup::Enumeration, "wmic process");
            lane.wmicProcess = kCommandWords;
        } else if (w == "shadowcopy") {
            lane.wmicShadow = kCommandWords;
        }
    }
    if (lane.wmicProcess > 0 && (w == "delete" || w == "terminate")) {
        hit(lane, sight, CommandGroup::Termination, "wmic process " + w);
    }
    if (lane.wmicShadow > 0 && w == "delete") {
        hit(lane, sight, CommandGroup::RecoveryRemoval, "wmic shadowcopy delete");
    }
    // sc may name a machine first: "sc \\server stop".
    const bool afterSc = p1 == "sc" || (p2 == "sc" && lane.previousMachine);
    if (afterSc && (w == "stop" || w == "delete" || w == "config")) {
        hit(lane, sight, CommandGroup::ServiceControl, "sc " + w);
    }
    if ((p1 == "net" || p1 == "net1") && w == "stop") {
        hit(lane, sight, CommandGroup::ServiceControl, "net stop");
    }
    if (p1 == "reg" && w == "delete") {
        hit(lane, sight, CommandGroup::RegistryCleanup, "reg delete");
    }
    if ((p1 == "del" || p1 == "erase" || p1 == "rd" || p1 == "rmdir") && switchOrPath(raw)) {
        hit(lane, sight, CommandGroup::FileCleanup, p1);
    }
    if (p2 == "vssadmin" && p1 == "delete" && w == "shadows") {
        hit(lane, sight, CommandGroup::RecoveryRemoval, "vssadmin delete shadows");
    }
    if (p2 == "wbadmin" && p1 == "delete" &&
        (w == "catalog" || w == "systemstatebackup" || w == "backup")) {
        hit(lane, sight, CommandGroup::RecoveryRemoval, "wbadmin delete " + w);
    }
    if (lane.bcdedit > 0 && p1 == "recoveryenabled" &&
        (w == "no" || w == "off" || w == "false" || w == "0")) {
        hit(lane, sight, CommandGroup::RecoveryRemoval, "bcdedit recoveryenabled no");
    }
    if (lane.bcdedit > 0 && p1 == "bootstatuspolicy" && w == "ignoreallfailures") {
        hit(lane, sight, CommandGroup::RecoveryRemoval,
            "bcdedit bootstatuspolicy ignoreallfailures");
    }
    lane.wmicProcess = std::max(0, lane.wmicProcess - 1);
    lane.wmicShadow = std::max(0, lane.wmicShadow - 1);
    lane.bcdedit = w == "bcdedit" ? kCommandWords : std::max(0, lane.bcdedit - 1);
    lane.expectPayload = lane.decodes && isEncodedFlag(raw);
    lane.beforePrevious = lane.previous;
    lane.previous = w;
    lane.previousMachine = raw.compare(0, 2, "\\\\") == 0;
}

// An -EncodedCommand argument: base64 of UTF-16LE text, read as a text of its own.
void decodePayload(Lane& lane, CommandSight& sight) {
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char c : lane.payload) {
        if (c == '=') {
            break;
        }
        const int v = base64Value(c);
        if (v < 0) {
            return;
        }
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    if (bytes.size() < 8 || bytes.size() % 2 != 0) {
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const unsigned u = static_cast<unsigned char>(bytes[i]) |
                           (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
        if (u == 0 || (u < 0x20 && !isText(u))) {
            return;  // not text: no PowerShell command
        }
    }
    Lane inner(false, true, "(encoded) ");
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const unsigned u = static_cast<unsigned char>(bytes[i]) |
                           (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
        // A letter beyond ASCII is part of a word, as in a name.
        step(inner, u < 0x80 ? u : static_cast<unsigned>('_'), sight);
    }
    endRun(inner, sight);
}

void endPayload(Lane& lane, CommandSight& sight) {
    lane.inPayload = false;
    if (!lane.payloadTooLong) {
        decodePayload(lane, sight);
    }
    lane.payload.clear();
    lane.payloadTooLong = false;
}

// Whether `held` and the word after it are one word split in two: only when the whole is one
// of the commands' words.
bool oneWord(const Lane& lane) {
    const std::string whole = lane.held + lane.word;
    return !lane.longWord && whole.size() <= kWordLimit &&
           (commandWords().count(programOf(whole)) != 0 || isEncodedFlag(whole));
}

// The word being read has ended (a separator, the end of its literal or of the text).
void endWord(Lane& lane, CommandSight& sight) {
    if (lane.inPayload) {
        endPayload(lane, sight);
        if (!lane.longWord && !lane.word.empty()) {
            onWord(lane, lane.word, sight);
        }
    } else if (lane.continuing) {
        if (oneWord(lane)) {
            onWord(lane, lane.held + lane.word, sight);
        } else {
            onWord(lane, lane.held, sight);
            if (!lane.longWord) {
                onWord(lane, lane.word, sight);
            }
        }
    } else if (!lane.word.empty() && !lane.longWord) {
        onWord(lane, lane.word, sight);
    }
    lane.holding = false;
    lane.continuing = false;
    lane.word.clear();
    lane.longWord = false;
}

// The literal ended (its first zero): its last word waits for the next literal. A literal of
// one word that did not join the word before it waits too ("...Service" "re" "g delete").
void endLiteral(Lane& lane, CommandSight& sight) {
    if (lane.continuing && !lane.inPayload && !lane.longWord && !oneWord(lane)) {
        onWord(lane, lane.held, sight);
        lane.held = lane.word;
        lane.continuing = false;
        lane.word.clear();
        return;
    }
    if (lane.inPayload || lane.continuing || lane.word.empty() || lane.longWord) {
        endWord(lane, sight);
        return;
    }
    lane.held = lane.word;
    lane.holding = true;
    lane.word.clear();
}

// Compilers may lay the two pieces of a command out in either order: GCC evaluates a call's
// arguments from the last, and puts the literal of snprintf(line, n, "%s%s", "task", "kill
// /f") for its last argument first. So each literal is also read with the one before it
// after it, one zero between them, as if laid out the other way.
void endLiteralText(Lane& lane, CommandSight& sight) {
    if (lane.replays && lane.hasLast && !lane.literalLong) {
        Lane joined(false, false, lane.prefix.c_str());
        for (char c : lane.literal) {
            step(joined, static_cast<unsigned char>(c), sight);
        }
        step(joined, 0, sight);
        for (char c : lane.lastLiteral) {
            step(joined, static_cast<unsigned char>(c), sight);
        }
        endRun(joined, sight);
    }
    lane.lastLiteral.swap(lane.literal);
    lane.hasLast = true;
    lane.literal.clear();
    lane.literalLong = false;
}

void endRun(Lane& lane, CommandSight& sight) {
    lane.literal.clear();
    lane.literalLong = false;
    lane.lastLiteral.clear();
    lane.hasLast = false;
    if (lane.holding && !lane.continuing) {
        onWord(lane, lane.held, sight);
        lane.holding = false;
    }
    endWord(lane, sight);
    lane.inRun = false;
    lane.zeros = 0;
    lane.previous.clear();
    lane.beforePrevious.clear();
    lane.previousMachine = false;
    lane.wmicProcess = 0;
    lane.wmicShadow = 0;
    lane.bcdedit = 0;
    lane.expectPayload = false;
}

void step(Lane& lane, unsigned unit, CommandSight& sight) {
    if (unit == 0) {
        if (!lane.inRun) {
            return;
        }
        if (lane.zeros == 0) {
            endLiteral(lane, sight);
            endLiteralText(lane, sight);
        }
        if (++lane.zeros > kJoinGap) {
            endRun(lane, sight);
        }
        return;
    }
    if (!isText(unit)) {
        if (lane.inRun) {
            endRun(lane, sight);
        }
        return;
    }
    lane.inRun = true;
    const bool joined = lane.zeros > 0;
    lane.zeros = 0;
    const char raw = static_cast<char>(unit);
    if (lane.replays) {
        if (lane.literal.size() < kLiteralLimit) {
            lane.literal.push_back(raw);
        } else {
            lane.literalLong = true;
        }
    }
    if (isSeparator(raw)) {
        if (joined && lane.holding) {
            onWord(lane, lane.held, sight);
            lane.holding = false;
        }
        endWord(lane, sight);
        return;
    }
    if (raw == '^') {
        return;  // the interpreter's escape: "task^kill" runs taskkill
    }
    if (lane.word.empty() && !lane.inPayload) {
        if (joined && lane.holding) {
            lane.continuing = true;
        } else if (lane.holding) {
            onWord(lane, lane.held, sight);
            lane.holding = false;
        }
        if (lane.expectPayload) {
            lane.inPayload = true;
            lane.expectPayload = false;
        }
    }
    if (lane.inPayload) {
        if (lane.payload.size() < kPayloadLimit) {
            lane.payload.push_back(raw);
        } else {
            lane.payloadTooLong = true;
        }
    }
    const char lower = raw >= 'A' && raw <= 'Z' ? static_cast<char>(raw | 0x20) : raw;
    if (lane.word.size() < kWordLimit) {
        lane.word.push_back(lower);
    } else {
        lane.longWord = true;
    }
}

}  // namespace

void CommandTextScan::feed(const std::uint8_t* data, std::size_t size) {
    Lane& bytes = *lanes_[0];
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned b = data[i];
        if (bytes.inRun || isText(b)) {
            step(bytes, b, sight_);
        }
        if (pendingByte_ >= 0) {
            const unsigned unit = static_cast<unsigned>(pendingByte_) | (b << 8);
            Lane& wide = *lanes_[1 + ((fed_ + i - 1) & 1)];
            if (wide.inRun || isText(unit)) {
                step(wide, unit, sight_);
            }
        }
        pendingByte_ = static_cast<int>(b);
    }
    fed_ += size;
}

void CommandTextScan::gap() {
    for (const std::unique_ptr<Lane>& lane : lanes_) {
        if (lane->inRun) {
            endRun(*lane, sight_);
        }
    }
    pendingByte_ = -1;
}

CommandSight CommandTextScan::finish() {
    gap();
    return sight_;
}

CommandSight findCommandText(const std::uint8_t* data, std::size_t size) {
    CommandTextScan scan;
    scan.feed(data, size);
    return scan.finish();
}

bool findCommandTextInFile(const std::string& path, CommandSight& sight) {
    try {
        InputFile file;
        if (!openInputFile(path, ReadPattern::Sequential, file) || file.size == 0) {
            return false;
        }
        CommandTextScan scan;
        std::vector<std::uint8_t> buffer(kChunk);
        std::uint64_t offset = 0;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        while (offset < file.size && nextStoredRange(file, offset, start, end)) {
            if (start > offset) {
                scan.gap();
            }
            for (std::uint64_t at = start; at < end;) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
                if (readAt(file, at, buffer.data(), want) != want) {
                    return false;
                }
                scan.feed(buffer.data(), want);
                at += want;
            }
            offset = end;
        }
        if (file.failed) {
            return false;
        }
        sight = scan.finish();
        return true;
    } catch (const std::exception&) {
        return false;  // memory running out
    }
}

bool startsPrograms(const std::string& name) {
    static const std::set<std::string> runtime = {"system", "_wsystem", "_popen", "_wpopen",
                                                  "WinExec"};
    return name.compare(0, 13, "CreateProcess") == 0 || name.compare(0, 12, "ShellExecute") == 0 ||
           runtime.count(name) != 0;
}

const std::vector<std::string>& programStarterNames() {
    static const std::vector<std::string> names = {
        "CreateProcessA",
        "CreateProcessW",
        "CreateProcessAsUserA",
        "CreateProcessAsUserW",
        "CreateProcessWithLogonW",
        "CreateProcessWithTokenW",
        "ShellExecuteA",
        "ShellExecuteW",
        "ShellExecuteExA",
        "ShellExecuteExW",
        "WinExec",
    };
    return names;
}
