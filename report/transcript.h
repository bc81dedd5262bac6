#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A saved transcript of kelvarotha.exe (or kelvarotha-check.exe) read back: what each program's
// block says and how far the transcript goes. The reader takes one line at a time, so memory
// grows with the programs found, not with the size of the text.

// The five findings in the order the blocks print them.
constexpr const char* kFindingLabels[5] = {"Travesk1", "Travesk2", "Travesk3", "Signature",
                                           "Dorsik"};

// One program's block. A field the block did not reach (a transcript cut short) stays empty.
struct ProgramRecord {
    std::string name;  // the "Application:" line, as printed
    std::string path;  // the "Path:" line, as printed
    bool osProtected = false;
    bool component = false;   // one of the scanner's own programs: no tool ran
    std::string findings[5];  // by kFindingLabels; empty when not printed
    bool hasFinding[5] = {false, false, false, false, false};
    std::string verdict;  // FINAL_VERDICT; empty when not reached
    bool hasScore = false;
    std::int64_t score = 0;            // the deciding tool's "Score:" line
    std::vector<std::string> reasons;  // the deciding tool's weighed lines and its decision
    std::string process;               // ProcessProtection; empty when not reached
    std::string processId;             // ProcessID, digits only; empty when none
    bool complete = false;             // the block's closing line was read
};

// Counts over program blocks. A program whose block stops before its verdict counts as
// "unfinished", the scanner's own programs (skipped, no verdict) as "components".
struct ReportCounts {
    std::uint64_t programs = 0;  // blocks read
    std::uint64_t clean = 0;
    std::uint64_t suspicious = 0;
    std::uint64_t unknown = 0;
    std::uint64_t components = 0;
    std::uint64_t unfinished = 0;
    // Per finding label (kFindingLabels), how often each value was printed.
    std::map<std::string, std::uint64_t> findings[5];
};

// Adds one program's block to `counts`.
void countProgram(ReportCounts& counts, const ProgramRecord& record);

// How much of a transcript is kept whole: a real machine holds some thousands of programs, so
// these bounds are never met by a scan; a crafted transcript of millions of blocks is counted
// to its end but keeps its memory. Past either bound each further block is counted and let go
// (the block being read is always kept, so a cut block can still be shown).
constexpr std::size_t kMaxKeptPrograms = 100000;
constexpr std::size_t kMaxKeptBytes = 128u << 20;

enum class TranscriptKind { None, Scan, Check };

struct Transcript {
    TranscriptKind kind = TranscriptKind::None;
    bool hasFoundCount = false;
    std::uint64_t foundCount = 0;  // "Applications found:" (or "Files to check:")
    std::vector<std::string> notRead;
    std::vector<ProgramRecord> programs;  // the blocks kept, in order
    ReportCounts notKept;                 // the blocks counted but let go
    std::size_t keptBytes = 0;            // the text held by the kept blocks
    bool closingBegun = false;            // the closing block's first line was read
    bool closed = false;                  // the closing block was read to its last line
    std::uint64_t lines = 0;              // lines read
    std::uint64_t lastBlockLine = 0;      // the line where the last block began
};

// Reads a transcript line by line. Feed each line without its LF (a trailing CR is dropped);
// after the last, `transcript` holds what was read.
struct TranscriptReader {
    Transcript transcript;
    // Internal: where the reader stands.
    int state = 0;
    bool afterRule = false;
    bool sawOpeningRule = false;
};

// Takes one line. False once the first lines show that the input is no transcript (it does not
// open with the scanner's banner); everything after that is ignored.
bool readTranscriptLine(TranscriptReader& reader, std::string line);

// True when the input began as a transcript (the banner was read).
bool isTranscript(const TranscriptReader& reader);

// Splits `bytes` into lines for readTranscriptLine, keeping an unfinished last line in
// `pending` for the next piece. A line longer than kMaxLineLength bytes keeps its first
// kMaxLineLength bytes; the rest of it is dropped, so no line can exhaust memory.
constexpr std::size_t kMaxLineLength = 65536;
struct LineSplitter {
    std::string pending;
    bool overlong = false;
};
void feedBytes(LineSplitter& splitter, TranscriptReader& reader, const std::string& bytes);
// The last line, when the input does not end with LF.
void finishBytes(LineSplitter& splitter, TranscriptReader& reader);

// Turns a text that begins with the UTF-16LE byte order mark (what PowerShell's ">" writes) into
// UTF-8, piece by piece; `carry` keeps a byte or unit cut at a piece's end. Other texts pass
// unchanged; a UTF-8 byte order mark is dropped.
struct InputDecoder {
    int form = 0;  // 0 not yet known, 1 UTF-8, 2 UTF-16LE
    std::string carry;
};
std::string decodeInput(InputDecoder& decoder, const std::string& bytes, bool last);

// Where the transcript stops, in words for the summary: empty when it ended with its closing
// block; otherwise "at line N, inside the block of PATH (after its X line)" or "at line N, after
// the last program's block, before the closing block".
std::string stopDescription(const Transcript& transcript);
