/*
 * Checks that command lines are found in raw bytes and sorted into the right groups, and that
 * names of functions which start programs are recognised. Small builders turn readable text into
 * the byte forms under test: UTF-16, padded literals and base64 arguments. Each table case goes
 * through findCommandText, then through a CommandTextScan fed in one call, then through another
 * fed byte by byte, and the three results are compared. A CommandTextScan is used in a fixed
 * order: feed as often as needed, gap where the bytes are not contiguous, then finish for the
 * result.
 */
#include "command_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Command text as programs keep it: C strings, UTF-16 strings, literals a compiler lays out
// one after the other (with its padding between them), batch files and PowerShell's encoded
// commands. Expected groups and names are worked out by hand from the commands' documented
// syntax.
namespace {

using G = CommandGroup;

// Puts a zero after each char, which gives little-endian UTF-16 for ASCII text only; a byte of
// 0x80 or more would not become the character it stood for. No terminator is added, so callers
// that need one append two zero bytes themselves.
std::string wide(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// Literals as a compiler lays them out: each ends with a zero (unit), then zeros up to `align`.
std::string literals(const std::vector<std::string>& pieces, std::size_t align, bool utf16) {
    // These two bytes count towards the alignment below. With align 8 and narrow text, "task"
    // fills offsets 2 to 5 and its terminator offset 6, one padding zero follows at 7, and the
    // next piece starts at 8.
    std::string out = "\x01\x02";  // something before, as code or other data
    for (const std::string& piece : pieces) {
        // A UTF-16 terminator is a whole unit, hence two zero bytes against one for narrow text.
        out += utf16 ? wide(piece) + std::string(2, '\0') : piece + '\0';
        // Pads the total size rather than the piece's own length, so the following piece starts on
        // a multiple of `align`. A piece that already ends on the boundary gets its terminator and
        // nothing more.
        while (out.size() % align != 0) {
            out += '\0';
        }
    }
    // The nonzero byte closes the last piece's run of zeros, so the data does not simply end in
    // padding.
    return out + "\x03";
}

// Standard base64 with '=' padding, taking three bytes to four symbols. Empty input passes through
// neither the loop nor a tail branch and gives an empty string.
std::string base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The step through unsigned char matters where char is signed: a byte of 0x80 or more
        // would otherwise sign-extend and overwrite the higher bits of v.
        const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        // Takes six bits at a time from the top. The bytes 74 00 61 make v = 0x740061, whose
        // indices 29, 0, 1 and 33 give "dABh".
        for (int s = 18; s >= 0; s -= 6) {
            out += kAlphabet[(v >> s) & 63];
        }
    }
    // The loop leaves i at the first unencoded byte, with zero, one or two remaining. One byte
    // needs two symbols and "==", two bytes need three symbols and "=". v stays below 2^24, so v
    // >> 18 is under 64 without a mask.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
        out += std::string{kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += std::string{kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                           '='};
    }
    return out;
}

// PowerShell expects the argument of its encoded-command switch to be base64 over UTF-16LE, so the
// script is widened before it is encoded. The flag is a parameter so that cases can try the
// abbreviated spellings too.
std::string encoded(const char* flag, const std::string& script) {
    return std::string("powershell.exe -NoProfile ") + flag + " " + base64(wide(script));
}

// Walks the groups by index, so the result is in ascending enum order whatever the order of the
// commands in the text. Expected group lists must be written in that order, or the vector
// comparison fails.
std::vector<G> groupsOf(const CommandSight& sight) {
    std::vector<G> out;
    for (std::size_t g = 0; g < kCommandGroups; ++g) {
        if (sight.groups[g]) {
            out.push_back(static_cast<G>(g));
        }
    }
    return out;
}

// Keeps the order in which the sight holds its names, so expected names are compared by position
// as well as by spelling.
std::vector<std::string> namesOf(const CommandSight& sight) {
    std::vector<std::string> out;
    for (const CommandName& n : sight.names) {
        out.push_back(n.name);
    }
    return out;
}

// The size is passed explicitly, so zeros inside the buffer are scanned as data instead of ending
// it.
CommandSight scan(const std::string& bytes) {
    return findCommandText(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// An empty `groups` is a real expectation, that no group is found, whereas an empty `names` leaves
// the names unchecked. `name` is only the label shown when a case fails.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<G> groups;
    std::vector<std::string> names;  // checked when not empty
};

}  // namespace

// Many cases come in pairs that fix a limit from both sides, such as 32 zeros against 33, or `sc
// stop` against `sc query`. When changing a rule, look at both halves: the one that must be found
// and its near miss that must give no group.
TEST(CommandText, CommandsInEachForm) {
    const std::string script =
        "Get-Process notepad | Stop-Process -Force; Stop-Service Spooler; "
        "Remove-ItemProperty -Path HKLM:\\Software\\X -Name Run";
    // Byte strings with embedded zeros need an explicit length or a std::string built piecewise,
    // since a plain literal stops at its first zero. The first case's 30 is one lead byte, 27
    // characters of command, the written zero and the literal's own terminator. In the case of
    // base64 that is no UTF-16 text, the 14 bytes have an even length, so length alone cannot rule
    // them out; their first unit would be 0x6174.
    const Case cases[] = {
        {"C string",
         std::string("\x01taskkill /f /im notepad.exe\0", 30),
         {G::Termination},
         {"taskkill"}},
        {"UTF-16 string",
         "\x01" + wide("taskkill /f /im notepad.exe") + std::string(2, '\0'),
         {G::Termination},
         {"taskkill"}},
        {"UTF-16 string at an odd offset",
         "\x01\x01" + wide("taskkill /f /im notepad.exe") + std::string(2, '\0'),
         {G::Termination},
         {}},
        {"full path, upper case, .exe",
         "C:\\Windows\\System32\\TASKKILL.EXE /F /PID 4",
         {G::Termination},
         {"taskkill"}},
        {"the interpreter's escape inside the word",
         "task^kill /f /im x.exe",
         {G::Termination},
         {}},
        {"split in two literals",
         literals({"task", "kill /f /im notepad.exe"}, 8, false),
         {G::Termination},
         {"taskkill"}},
        {"split in two UTF-16 literals",
         literals({"task", "kill /f /im notepad.exe"}, 16, true),
         {G::Termination},
         {"taskkill"}},
        {"split, the second piece laid out first (as GCC lays out a call's arguments)",
         literals({"kill /f /im notepad.exe", "task"}, 8, false),
         {G::Termination},
         {"taskkill"}},
        {"split, the command's later words in the piece laid out first",
         literals({"ete HKCU\\Software\\X /f", "reg del"}, 8, true),
         {G::RegistryCleanup},
         {"reg delete"}},
        {"verb in the second literal",
         literals({"sc ", "stop Spooler"}, 8, false),
         {G::ServiceControl},
         {"sc stop"}},
        {"verb split across literals",
         literals({"vssadmin del", "ete shadows /all"}, 8, false),
         {G::RecoveryRemoval},
         {"vssadmin delete shadows"}},
        {"a literal's last word stands alone when the next does not join it",
         literals({"tasklist", "Error: %d"}, 8, false),
         {G::Enumeration},
         {"tasklist"}},
        {"joined across 32 zeros",
         "sc" + std::string(32, '\0') + " stop x",
         {G::ServiceControl},
         {}},
        {"not across 33 zeros", "sc" + std::string(33, '\0') + " stop x", {}, {}},
        // A program name of two or three letters must stay whole with the blank after it:
        // text without one of the screen's keys is not read.
        {"a short program's name split, which only the reader would see",
         literals({"s", "c stop x"}, 8, false),
         {},
         {}},
        {"not across another byte", "sc\x01 stop x", {}, {}},
        {"enumeration", "tasklist /fi \"imagename eq x.exe\"", {G::Enumeration}, {"tasklist"}},
        {"wmic process and its delete",
         "wmic process where name='x.exe' delete",
         {G::Enumeration, G::Termination},
         {"wmic process", "wmic process delete"}},
        {"wmic with a global switch",
         "wmic /node:pc1 process call terminate",
         {G::Enumeration, G::Termination},
         {}},
        {"service control",
         "sc.exe delete Spooler & net stop wuauserv & sc \\\\srv config x",
         {G::ServiceControl},
         {"sc delete", "net stop", "sc config"}},
        {"sc query is no control", "sc query Spooler", {}, {}},
        {"registry cleanup",
         "reg delete HKLM\\Software\\X /f",
         {G::RegistryCleanup},
         {"reg delete"}},
        {"reg query is no cleanup", "reg query HKLM\\Software\\X", {}, {}},
        {"del with switches", "del /f /q C:\\x.txt", {G::FileCleanup}, {"del"}},
        {"rd with a path", "rd /s /q %TEMP%\\x", {G::FileCleanup}, {"rd"}},
        {"del in other text", "Museo del Prado, calle del Sol", {}, {}},
        {"PowerShell names",
         "Get-Process x | Stop-Process; Remove-Item -Recurse C:\\x",
         {G::Enumeration, G::Termination, G::FileCleanup},
         {"get-process", "stop-process", "remove-item"}},
        {"shadow copies",
         "vssadmin.exe Delete Shadows /All /Quiet",
         {G::RecoveryRemoval},
         {"vssadmin delete shadows"}},
        {"listing shadow copies", "vssadmin list shadows", {}, {}},
        {"wmic shadowcopy", "wmic shadowcopy delete /nointeractive", {G::RecoveryRemoval}, {}},
        {"backup catalog", "wbadmin delete catalog -quiet", {G::RecoveryRemoval}, {}},
        {"boot recovery off",
         "bcdedit /set {default} recoveryenabled No",
         {G::RecoveryRemoval},
         {"bcdedit recoveryenabled no"}},
        {"boot recovery on", "bcdedit /set {default} recoveryenabled yes", {}, {}},
        {"recoveryenabled without bcdedit", "recoveryenabled no", {}, {}},
        {"a batch file's lines",
         "@echo off\r\ntasklist | find \"x\"\r\ntaskkill /f /im x.exe\r\nsc stop y\r\n"
         "del /q \"%TEMP%\\x.bat\"\r\n",
         {G::Enumeration, G::Termination, G::FileCleanup, G::ServiceControl},
         {}},
        {"-EncodedCommand",
         encoded("-EncodedCommand", script),
         {G::Enumeration, G::Termination, G::RegistryCleanup, G::ServiceControl},
         {"(encoded) get-process", "(encoded) stop-process", "(encoded) stop-service",
          "(encoded) remove-itemproperty"}},
        {"-enc", encoded("-enc", "Stop-Service x"), {G::ServiceControl}, {}},
        {"-ec, as UTF-16 text", wide(encoded("-ec", "Stop-Service x")), {G::ServiceControl}, {}},
        {"-e split from its argument",
         literals({"powershell -e ", base64(wide("tasklist"))}, 8, false),
         {G::Enumeration},
         {"(encoded) tasklist"}},
        {"an encoded command inside an encoded command is not decoded",
         encoded("-e", encoded("-e", "taskkill /f /im x.exe")),
         {},
         {}},
        {"base64 of bytes that are no UTF-16 text",
         "powershell -e " + base64("taskkill /f /q"),
         {},
         {}},
        {"ordinary commands", "cmd.exe /c dir /b %TEMP% & echo stop & process", {}, {}},
        {"a word past the limit", std::string(70, 'a') + "taskkill /f", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandSight whole = scan(c.bytes);
        EXPECT_EQ(groupsOf(whole), c.groups);
        if (!c.names.empty()) {
            EXPECT_EQ(namesOf(whole), c.names);
        }
        // The reader alone, fed all at once and a byte at a time (every seam then falls inside
        // some word, literal or unit): the same answer, which the screen's windows may only
        // narrow.
        CommandTextScan all;
        all.feed(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        const CommandSight read = all.finish();
        CommandTextScan streamed;
        // Each byte is copied into a local that is gone after the iteration, so the reader must
        // take what it needs during feed and carry its state over between calls.
        for (char b : c.bytes) {
            const auto byte = static_cast<std::uint8_t>(b);
            streamed.feed(&byte, 1);
        }
        const CommandSight pieces = streamed.finish();
        // Checked for every case, whatever the table expects: how the input is cut into feeds must
        // change neither the groups nor the names.
        EXPECT_EQ(groupsOf(pieces), groupsOf(read));
        EXPECT_EQ(namesOf(pieces), namesOf(read));
        // The reader may see a command where findCommandText reports none, as the case with "s"
        // and "c stop x" allows. The groups are therefore compared only if the expected list and
        // the reader's are both empty or both non-empty.
        if (c.groups.empty() == groupsOf(read).empty()) {
            EXPECT_EQ(groupsOf(read), groupsOf(whole));
        }
    }
}

// Without the gap the two feeds would read as the contiguous text "sc stop Spooler", a service
// control command. Here `scan` is the reader itself and hides the helper of that name.
TEST(CommandText, TextDoesNotReadAcrossAGap) {
    CommandTextScan scan;
    const std::string before = "sc ";
    const std::string after = "stop Spooler";
    scan.feed(reinterpret_cast<const std::uint8_t*>(before.data()), before.size());
    // Has to come between the two feeds, since it marks the place where the text before and the
    // text after must not be joined.
    scan.gap();
    scan.feed(reinterpret_cast<const std::uint8_t*>(after.data()), after.size());
    EXPECT_TRUE(groupsOf(scan.finish()).empty());
}

// The accepted names include A and W variants and underscore forms. The refused ones share a part
// with them: "systemf" merely begins with "system", and "OpenProcess" has "Process" in common with
// "CreateProcessW", so matching on a fragment would fail here.
TEST(CommandText, ProgramStarters) {
    const struct {
        const char* name;
        bool starts;
    } cases[] = {
        {"CreateProcessW", true},  {"CreateProcessAsUserA", true},
        {"ShellExecuteExW", true}, {"WinExec", true},
        {"_wsystem", true},        {"_popen", true},
        {"system", true},          {"CreateThread", false},
        {"OpenProcess", false},    {"Shell_NotifyIconW", false},
        {"systemf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(startsPrograms(c.name), c.starts);
    }
}
