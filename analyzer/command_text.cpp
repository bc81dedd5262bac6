#include "command_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <set>
#include <unordered_map>

#include "ascii.h"
#include "evidence_source.h"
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

// The words the commands are made of, by number: a word split across two literals is read
// whole only when the whole is one of these, and every rule compares numbers.
enum Word : int {
    kOther = -1,
    kTaskkill,
    kTskill,
    kStopProcess,
    kSpps,
    kTasklist,
    kGetProcess,
    kStopService,
    kRemoveItemProperty,
    kRemoveItem,
    kWmic,
    kProcess,
    kShadowcopy,
    kDelete,
    kTerminate,
    kSc,
    kStop,
    kConfig,
    kNet,
    kNet1,
    kReg,
    kDel,
    kErase,
    kRd,
    kRmdir,
    kVssadmin,
    kShadows,
    kWbadmin,
    kCatalog,
    kSystemstatebackup,
    kBackup,
    kBcdedit,
    kRecoveryenabled,
    kBootstatuspolicy,
    kIgnoreallfailures,
    kPowershell,
    kPwsh,
    kNo,
    kOff,
    kFalse,
    kZero,
};

const std::unordered_map<std::string, int>& commandWords() {
    static const std::unordered_map<std::string, int> words = {
        {"taskkill", kTaskkill},
        {"tskill", kTskill},
        {"stop-process", kStopProcess},
        {"spps", kSpps},
        {"tasklist", kTasklist},
        {"get-process", kGetProcess},
        {"stop-service", kStopService},
        {"remove-itemproperty", kRemoveItemProperty},
        {"remove-item", kRemoveItem},
        {"wmic", kWmic},
        {"process", kProcess},
        {"shadowcopy", kShadowcopy},
        {"delete", kDelete},
        {"terminate", kTerminate},
        {"sc", kSc},
        {"stop", kStop},
        {"config", kConfig},
        {"net", kNet},
        {"net1", kNet1},
        {"reg", kReg},
        {"del", kDel},
        {"erase", kErase},
        {"rd", kRd},
        {"rmdir", kRmdir},
        {"vssadmin", kVssadmin},
        {"shadows", kShadows},
        {"wbadmin", kWbadmin},
        {"catalog", kCatalog},
        {"systemstatebackup", kSystemstatebackup},
        {"backup", kBackup},
        {"bcdedit", kBcdedit},
        {"recoveryenabled", kRecoveryenabled},
        {"bootstatuspolicy", kBootstatuspolicy},
        {"ignoreallfailures", kIgnoreallfailures},
        {"powershell", kPowershell},
        {"pwsh", kPwsh},
        {"no", kNo},
        {"off", kOff},
        {"false", kFalse},
        {"0", kZero},
    };
    return words;
}

// No command word is longer than this.
constexpr std::size_t kLongestCommandWord = 19;

// The number of the command word `word` names (a program word may carry a folder and ".exe").
int wordOf(const std::string& word) {
    const bool path = word.size() > 4 && (word.find_first_of("\\/", 1) != std::string::npos ||
                                          word.compare(word.size() - 4, 4, ".exe") == 0);
    if (!path && word.size() > kLongestCommandWord) {
        return kOther;
    }
    const auto found = commandWords().find(path ? programOf(word) : word);
    return found == commandWords().end() ? kOther : found->second;
}

// A switch or a path after del/rd: "del /f", "rd /s", "del C:\x", "del %TEMP%\*": the word
// "del" alone is common in other languages' text.
bool switchOrPath(const std::string& word) {
    return (word.size() >= 2 && word[0] == '/') || word.find_first_of("\\%*") != std::string::npos;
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
    int previous = kOther;    // the two words before, as wordOf numbers them
    int beforePrevious = kOther;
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
    const int w = wordOf(raw);
    const int p1 = lane.previous;
    const int p2 = lane.beforePrevious;
    switch (w) {
        case kTaskkill:
            hit(lane, sight, CommandGroup::Termination, "taskkill");
            break;
        case kTskill:
            hit(lane, sight, CommandGroup::Termination, "tskill");
            break;
        case kStopProcess:
            hit(lane, sight, CommandGroup::Termination, "stop-process");
            break;
        case kSpps:
            hit(lane, sight, CommandGroup::Termination, "spps");
            break;
        case kTasklist:
            hit(lane, sight, CommandGroup::Enumeration, "tasklist");
            break;
        case kGetProcess:
            hit(lane, sight, CommandGroup::Enumeration, "get-process");
            break;
        case kStopService:
            hit(lane, sight, CommandGroup::ServiceControl, "stop-service");
            break;
        case kRemoveItemProperty:
            hit(lane, sight, CommandGroup::RegistryCleanup, "remove-itemproperty");
            break;
        case kRemoveItem:
            hit(lane, sight, CommandGroup::FileCleanup, "remove-item");
            break;
        default:
            break;
    }
    // wmic takes global switches before its alias: "wmic /node:x process".
    if (p1 == kWmic || p2 == kWmic) {
        if (w == kProcess) {
            hit(lane, sight, CommandGroup::Enumeration, "wmic process");
            lane.wmicProcess = kCommandWords;
        } else if (w == kShadowcopy) {
            lane.wmicShadow = kCommandWords;
        }
    }
    if (lane.wmicProcess > 0 && (w == kDelete || w == kTerminate)) {
        hit(lane, sight, CommandGroup::Termination,
            w == kDelete ? "wmic process delete" : "wmic process terminate");
    }
    if (lane.wmicShadow > 0 && w == kDelete) {
        hit(lane, sight, CommandGroup::RecoveryRemoval, "wmic shadowcopy delete");
    }
    // sc may name a machine first: "sc \\server stop".
    const bool afterSc = p1 == kSc || (p2 == kSc && lane.previousMachine);
    if (afterSc && (w == kStop || w == kDelete || w == kConfig)) {
        hit(lane, sight, CommandGroup::ServiceControl,
            w == kStop     ? "sc stop"
            : w == kDelete ? "sc delete"
                           : "sc config");
    }
    if ((p1 == kNet || p1 == kNet1) && w == kStop) {
        hit(lane, sight, CommandGroup::ServiceControl, "net stop");
    }
    if (p1 == kReg && w == kDelete) {
        hit(lane, sight, CommandGroup::RegistryCleanup, "reg delete");
    }
    if ((p1 == kDel || p1 == kErase || p1 == kRd || p1 == kRmdir) && switchOrPath(raw)) {
        hit(lane, sight, CommandGroup::FileCleanup,
            p1 == kDel     ? "del"
            : p1 == kErase ? "erase"
            : p1 == kRd    ? "rd"
                           : "rmdir");
    }
    if (p2 == kVssadmin && p1 == kDelete && w == kShadows) {
        hit(lane, sight, CommandGroup::RecoveryRemoval, "vssadmin delete shadows");
    }
    if (p2 == kWbadmin && p1 == kDelete &&
        (w == kCatalog || w == kSystemstatebackup || w == kBackup)) {
        hit(lane, sight, CommandGroup::RecoveryRemoval,
            w == kCatalog  ? "wbadmin delete catalog"
            : w == kBackup ? "wbadmin delete backup"
                           : "wbadmin delete systemstatebackup");
    }
    if (lane.bcdedit > 0 && p1 == kRecoveryenabled &&
        (w == kNo || w == kOff || w == kFalse || w == kZero)) {
        hit(lane, sight, CommandGroup::RecoveryRemoval, "bcdedit recoveryenabled no");
    }
    if (lane.bcdedit > 0 && p1 == kBootstatuspolicy && w == kIgnoreallfailures) {
        hit(lane, sight, CommandGroup::RecoveryRemoval,
            "bcdedit bootstatuspolicy ignoreallfailures");
    }
    lane.wmicProcess = std::max(0, lane.wmicProcess - 1);
    lane.wmicShadow = std::max(0, lane.wmicShadow - 1);
    lane.bcdedit = w == kBcdedit ? kCommandWords : std::max(0, lane.bcdedit - 1);
    lane.expectPayload = lane.decodes && !raw.empty() && raw[0] == '-' && isEncodedFlag(raw);
    lane.beforePrevious = lane.previous;
    lane.previous = w;
    lane.previousMachine = raw.size() > 2 && raw[0] == '\\' && raw[1] == '\\';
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
        const int v = base64Digit(c);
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
           (wordOf(whole) != kOther || isEncodedFlag(whole));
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
// Whether reading `literal` with `after` placed after it can make a command: its last word, or
// that word joined to the first word of `after`, is one of the commands' words.
bool mayJoin(const std::string& literal, const std::string& after) {
    std::size_t end = literal.size();
    while (end > 0 && isSeparator(literal[end - 1])) {
        --end;
    }
    std::size_t begin = end;
    while (begin > 0 && !isSeparator(literal[begin - 1]) && end - begin < kWordLimit) {
        --begin;
    }
    if (begin == end) {
        return false;
    }
    std::string word;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = literal[i];
        word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
    }
    if (wordOf(word) != kOther) {
        return true;
    }
    if (end != literal.size()) {
        return false;  // a separator ends the literal: nothing joins its last word
    }
    for (std::size_t i = 0; i < after.size() && !isSeparator(after[i]) && word.size() < kWordLimit;
         ++i) {
        const char c = after[i];
        word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
    }
    return wordOf(word) != kOther;
}

void endLiteralText(Lane& lane, CommandSight& sight) {
    if (lane.replays && lane.hasLast && !lane.literalLong &&
        mayJoin(lane.literal, lane.lastLiteral)) {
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
    lane.previous = kOther;
    lane.beforePrevious = kOther;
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

bool CommandTextScan::reading() const {
    for (const std::unique_ptr<Lane>& lane : lanes_) {
        if (lane->inPayload || lane->expectPayload) {
            return true;
        }
    }
    return false;
}

CommandSight CommandTextScan::finish() {
    gap();
    return sight_;
}

namespace {

// Four letters (folded with 0x20) that every command holds in one piece: a program word's
// first letters, and for the commands of the two-piece example (taskkill, tasklist)
// and the PowerShell names also letters further on, so that a word split in two anywhere
// leaves one of them whole in a piece ("task" / "kkil"); for the two- and three-letter
// programs the program with the blank after it ("sc s", "reg "; folding reads a zero as a
// blank, so "reg" or "sc " ending a literal counts too). Letters that common text holds often
// ("kill", "edit", "power", "rmdir" in a bundled script) are left out: every key costs the
// bytes around each place that holds it. Text without any key holds no command the reader
// can see, so only the bytes around the keys are read.
const char* const kScreenKeys[] = {
    "task", "kkil", "klis", "tski", "top-", "-pro", "-ser", "get-",  "ove-", "-ite", "spps",
    "wmic", "vssa", "sadm", "wbad", "bcde", "ersh", "pwsh", "sc s",  "sc d", "sc c", "sc \\",
    "sc  ", "net ", "net1", "reg ", "del ", "eras", "rd /", "rd \"", "rd %", "rmdi",
};

std::uint32_t folded(std::uint32_t v) {
    return v | 0x20202020u;
}

std::size_t slotOf(std::uint32_t key) {
    return (key * 0x9E3779B1u) >> 16;
}

struct KeyScreen {
    std::array<std::uint64_t, 1024> bits{};
    std::vector<std::uint32_t> keys;  // sorted
    KeyScreen() {
        for (const char* text : kScreenKeys) {
            std::uint32_t v = 0;
            std::memcpy(&v, text, 4);
            const std::uint32_t key = folded(v);
            keys.push_back(key);
            const std::size_t slot = slotOf(key);
            bits[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        }
        std::sort(keys.begin(), keys.end());
    }
    bool holds(std::uint32_t key) const {
        const std::size_t slot = slotOf(key);
        return ((bits[slot >> 6] >> (slot & 63)) & 1) != 0 &&
               std::binary_search(keys.begin(), keys.end(), key);
    }
};

const KeyScreen& keyScreen() {
    static const KeyScreen screen;
    return screen;
}

// How far around a key the bytes are read: back over a piece laid out before it (a literal of
// up to kPiece characters and the zeros after it), on over the rest of the command and a piece
// laid out after it. UTF-16 text takes twice the bytes. An -EncodedCommand argument that runs
// past a window is read on to its end (see CommandTextScan::reading).
constexpr std::uint64_t kPiece = 128;
constexpr std::uint64_t kBefore = kPiece + kJoinGap + 16;
constexpr std::uint64_t kAfter = 2 * kPiece + kJoinGap + 64;

}  // namespace

void CommandWindows::screen(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    const KeyScreen& keys = keyScreen();
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        std::uint32_t v = 0;
        std::memcpy(&v, data + i, 4);
        if (keys.holds(folded(v))) {
            add(offset + i, kBefore, kAfter);
        }
        if (i + 8 > size) {
            continue;
        }
        // UTF-16 text of four ASCII units: every second byte zero, the first not.
        std::uint64_t units = 0;
        std::memcpy(&units, data + i, 8);
        if ((units & 0xFF00FF00FF00FF00ull) == 0 && (units & 0xFF) != 0) {
            const std::uint32_t wide = static_cast<std::uint32_t>(
                (units & 0xFF) | ((units >> 8) & 0xFF00) | ((units >> 16) & 0xFF0000) |
                ((units >> 24) & 0xFF000000));
            if (keys.holds(folded(wide))) {
                add(offset + i, 2 * kBefore, 2 * kAfter);
            }
        }
    }
}

void CommandWindows::add(std::uint64_t at, std::uint64_t before, std::uint64_t after) {
    const std::uint64_t from = at > before ? at - before : 0;
    const std::uint64_t to = at + after;
    if (!windows.empty() && from <= windows.back().second) {
        windows.back().first = std::min(windows.back().first, from);
        windows.back().second = std::max(windows.back().second, to);
    } else {
        windows.emplace_back(from, to);
    }
}

CommandSight findCommandText(const std::uint8_t* data, std::size_t size) {
    CommandWindows windows;
    windows.screen(data, size, 0);
    CommandTextScan scan;
    std::size_t done = 0;
    std::uint64_t read = 0;
    for (const auto& window : windows.windows) {
        if (read >= kMaxCommandTextRead) {
            break;
        }
        auto from = static_cast<std::size_t>(std::min<std::uint64_t>(window.first, size));
        auto to = static_cast<std::size_t>(std::min<std::uint64_t>(window.second, size));
        if (from < done) {
            from = std::min(done, to);  // an argument read on past the window before
        } else {
            scan.gap();
        }
        to = std::min<std::size_t>(to, from + (kMaxCommandTextRead - read));
        scan.feed(data + from, to - from);
        while (to < size && scan.reading() && to - from < 2 * kPayloadLimit + kAfter) {
            scan.feed(data + to, 1);
            ++to;
        }
        read += to - from;
        done = to;
    }
    return scan.finish();
}

std::optional<CommandSight> findCommandText(const EvidenceSource& source) {
    if (!readsWhole(source)) {
        return std::nullopt;
    }
    try {
        const std::uint64_t size = source.file.size;
        const auto stored = [&](std::uint64_t offset, std::uint64_t& start, std::uint64_t& end) {
            if (!source.stored) {
                start = offset;
                end = size;
                return offset < size;
            }
            return source.stored(offset, start, end);
        };
        // First the screen over every stored byte (chunks overlap by the 7 bytes a UTF-16 key
        // needs beyond its first), then the reader over the windows around its keys.
        CommandWindows windows;
        std::vector<std::uint8_t> buffer(kChunk + 8);
        std::uint64_t offset = 0;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        while (offset < size && stored(offset, start, end)) {
            for (std::uint64_t at = start; at < end; at += kChunk) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + 7, end - at));
                if (source.read(at, buffer.data(), want) != want) {
                    return std::nullopt;
                }
                windows.screen(buffer.data(), want, at);
            }
            offset = end;
        }
        CommandTextScan scan;
        std::uint64_t read = 0;
        std::uint64_t done = 0;
        for (const auto& window : windows.windows) {
            std::uint64_t at = window.first;
            if (at < done) {
                at = done;  // an argument read on past the window before
            } else {
                scan.gap();
            }
            const std::uint64_t to = std::min(window.second, size);
            // Past the window only while an -EncodedCommand argument is being read, in small
            // pieces, at most twice its longest form.
            const std::uint64_t last = std::min<std::uint64_t>(size, to + 2 * kPayloadLimit);
            while (at < last && read < kMaxCommandTextRead && (at < to || scan.reading())) {
                const std::uint64_t piece =
                    at < to ? std::min<std::uint64_t>(kChunk, to - at) : 4096;
                const auto want = static_cast<std::size_t>(
                    std::min<std::uint64_t>({piece, last - at, kMaxCommandTextRead - read}));
                if (source.read(at, buffer.data(), want) != want) {
                    return std::nullopt;
                }
                scan.feed(buffer.data(), want);
                at += want;
                read += want;
            }
            done = at;
        }
        if (!readsWhole(source)) {
            return std::nullopt;
        }
        return scan.finish();
    } catch (const std::exception&) {
        return std::nullopt;  // memory running out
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

const std::vector<std::string>& recoveryProgramNames() {
    static const std::vector<std::string> names = {"vssadmin", "wbadmin", "bcdedit", "shadowcopy"};
    return names;
}
