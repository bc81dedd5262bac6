#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "evidence_source.h"

// What a program's commands can do, grouped as the cleaner check groups imported functions,
// plus the commands that remove a machine's way back (shadow copies, backups, boot recovery).
enum class CommandGroup {
    Enumeration,      // tasklist, Get-Process, wmic process
    Termination,      // taskkill, tskill, Stop-Process, wmic process ... delete
    FileCleanup,      // del, erase, rd, rmdir with a switch or a path; Remove-Item
    RegistryCleanup,  // reg delete, Remove-ItemProperty
    ServiceControl,   // sc stop|delete|config, net stop, Stop-Service
    RecoveryRemoval,  // vssadmin delete shadows, wmic shadowcopy delete, wbadmin delete
                      // catalog, bcdedit ... recoveryenabled no
};
constexpr std::size_t kCommandGroups = 6;

// One command found: its group and its words as the report shows them ("taskkill", "sc stop";
// "(encoded) stop-service" for one inside a PowerShell command given as -EncodedCommand).
struct CommandName {
    CommandGroup group;
    std::string name;
};

// The commands found: which groups they show, and each command once, in the order first seen.
// At most kMaxCommandNames names are kept; the groups are always complete.
struct CommandSight {
    bool groups[kCommandGroups] = {};
    std::vector<CommandName> names;
    bool has(CommandGroup g) const {
        return groups[static_cast<std::size_t>(g)];
    }
};
constexpr std::size_t kMaxCommandNames = 16;

// Reads command text out of a file's bytes in one pass: ASCII and UTF-16LE text (either byte
// parity), letters compared without case, words split at blanks, line ends and the
// interpreter's operators and quotes. A command is a sequence of words ("sc" "stop"; a program
// word may carry a folder and ".exe"). Two pieces of text that a program joins at run time lie
// in the file as two literals with only zeros between them (a compiler's padding): across at
// most kJoinGap zero units the text reads on, and a word split there ("task" "kill /f") is
// read whole when the joined word is one the commands use. A PowerShell -EncodedCommand
// argument (base64 of UTF-16LE text) is decoded and read the same way, one level deep.
// Memory is bounded (a word keeps at most 64 characters, an encoded command 32 KiB); the time
// is linear in the bytes fed.
class CommandTextScan {
   public:
    CommandTextScan();
    ~CommandTextScan();
    CommandTextScan(const CommandTextScan&) = delete;
    CommandTextScan& operator=(const CommandTextScan&) = delete;

    // The next bytes of the file, in order.
    void feed(const std::uint8_t* data, std::size_t size);
    // Bytes that were not fed (a hole, a skipped range): text does not read across them.
    void gap();
    // True while an -EncodedCommand argument is being read (or its flag was the last word):
    // a caller that feeds only some stretches of a file feeds on until it is false.
    bool reading() const;
    // What was found in everything fed so far (text still open at the end counts as ended).
    CommandSight finish();

    struct Lane;

   private:
    // Bytes, and UTF-16 units starting at even and at odd offsets.
    std::unique_ptr<Lane> lanes_[3];
    std::uint64_t fed_ = 0;
    int pendingByte_ = -1;
    CommandSight sight_;
};

// Zero units (bytes, or UTF-16 units) across which two literals still read as one text.
constexpr std::size_t kJoinGap = 32;

// Where command text may lie: the stretches of a file around the places that hold one of the
// four-letter keys every command the reader can see holds in one piece (ASCII or UTF-16),
// merged, in order. screen() is called on the file's bytes in order; pieces may overlap.
struct CommandWindows {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;  // [from, to)
    void screen(const std::uint8_t* data, std::size_t size, std::uint64_t offset);
    void add(std::uint64_t at, std::uint64_t before, std::uint64_t after);
};

// The most bytes of a file the reader reads in the windows (the largest third-party programs
// need under 8 MiB of their 180 MB): past it a file crafted to be all keys is not read
// further, which bounds its cost to well under a second (its screen still costs one pass).
constexpr std::uint64_t kMaxCommandTextRead = std::uint64_t{8} << 20;

// The commands in `size` bytes at `data`: the windows the screen finds, each read by one
// CommandTextScan with a gap between them.
CommandSight findCommandText(const std::uint8_t* data, std::size_t size);

// The commands in the stored bytes of the file (holes skipped), as findCommandText reads a
// span; empty when the file cannot be read whole.
std::optional<CommandSight> findCommandText(const EvidenceSource& source);

// True for the names of the functions that start another program: CreateProcess* and
// ShellExecute* (every form), WinExec, and the C runtime's system, _wsystem, _popen, _wpopen.
bool startsPrograms(const std::string& importedName);

// The same names, for the look-up that finds them standing in the file as C strings beside a
// function finder (the C runtime's names are left out: "system" stands in many a file).
const std::vector<std::string>& programStarterNames();

// The programs of the commands that remove shadow copies, backups and boot recovery: vssadmin,
// wbadmin, bcdedit, and wmic's shadowcopy.
const std::vector<std::string>& recoveryProgramNames();
