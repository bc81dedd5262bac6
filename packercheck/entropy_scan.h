#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "byte_reader.h"
#include "file_stream.h"

// The sliding-window entropy scan of the packer check, and the decoding of long base64 and hex
// runs met on the way.
//
// Entropy in bits per byte from which a window counts as compressed or encrypted. Compiled
// x86 code sits near 6 and its highest windows stay below 7; ARM64 code, whose instructions are
// all four bytes wide, reaches 7.2 in a 64 KiB window. Deflated or encrypted bytes give 7.9 and
// more in every 4 KiB window.
constexpr double kHighEntropy = 7.5;
// Windows with fewer judged bytes say too little for their entropy to mean anything.
constexpr std::uint32_t kEntropyMinBytes = 1024;
// The windows: kEntropySmallWindow and kEntropyLargeWindow bytes, both sliding in steps of
// kEntropyStep bytes. In code the small window finds a payload of a few KiB amid code or zeros
// and the large one data whose every small window uses only part of the byte values. In data
// only the large window counts: tables of GUIDs or constants fill a few KiB with near-random
// bytes (7.8 bits in a 4 KiB window of a COM DLL's GUIDs), a compressed payload fills more.
constexpr std::uint32_t kEntropyStep = 2048;
constexpr std::uint32_t kEntropySmallWindow = 4 * 1024;
constexpr std::uint32_t kEntropyLargeWindow = 16 * 1024;

// High entropy alone does not tell compressed bytes from a table that holds every byte value
// equally often (a lookup or translation table reaches 8.00 bits in 4 KiB). Pearson's
// chi-square of a window's 256 byte counts against the uniform expectation N/256,
//   X2 = sum (c - N/256)^2 / (N/256),
// tells them apart: for bytes drawn at random it follows the chi-square distribution with 255
// degrees of freedom whatever N is (mean 255, standard deviation sqrt(510) = 22.6; its 0.1%
// quantile is 191, its one-in-a-billion quantile about 140), while a table that repeats all
// values exactly gives 0 and one built from a few repeated permutations stays far below 100.
// A window must reach kRandomChiSquareFloor to count as random: about five standard deviations
// below the mean, so real compressed or encrypted data passes all but never. No upper bound is
// needed beyond the entropy threshold itself: near 8 bits, X2 ~ 2 N ln2 (8 - H), so H >= 7.5
// already keeps X2 below about 0.69 N (2,840 in 4 KiB), and compressed data with its headers
// and slight biases sits well inside that.
// A table can also sit beside other bytes in one window, whose counts together then pass (the
// first 256 bytes of a cipher's tables hold one byte value in four, the 3.8 KiB after them are
// perfectly even: 7.98 bits and X2 = 231 over the 4 KiB). So each 2 KiB step of a window must
// reach the floor on its own as well; compressed bytes do, step by step.
constexpr double kRandomChiSquareFloor = 140.0;
// Compressed data a program unpacks is longer than the tables that look random by chance: a
// run of random-looking high-entropy windows counts when it spans kMeaningfulRun bytes, or at
// least half of the judged bytes of its range (a short section that is all payload).
constexpr std::uint64_t kMeaningfulRun = 8 * 1024;
// In code, where nothing else comes near the threshold, one small window's worth is enough.
constexpr std::uint64_t kMeaningfulCodeRun = 4 * 1024;
// Base64 and hex text is decoded when a run of it decodes to at least this many bytes.
constexpr std::uint64_t kMinDecodedRun = 1024;

// A range of file offsets, [begin, end).
struct FileRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The highest-entropy window found in a range of the file.
struct WindowEntropy {
    bool judged = false;       // some window held at least kEntropyMinBytes judged bytes
    double bits = 0.0;         // Shannon entropy in bits per byte of the highest window
    double chiSquare = 0.0;    // Pearson's chi-square of its byte counts against uniform
    std::uint64_t offset = 0;  // the file offset where that window starts
    std::uint64_t length = 0;  // the bytes it spans (exempt bytes included)
};

// What one window size found in a range.
struct WindowFindings {
    WindowEntropy highest;  // the highest window of all
    WindowEntropy random;   // the highest window whose chi-square reaches the floor
    // The longest stretch covered by consecutive windows that are both high (kHighEntropy or
    // more) and random-looking, in bytes.
    std::uint64_t longestRun = 0;
};

// The decoded run of base64 or hex text with the highest entropy.
struct DecodedRun {
    bool judged = false;       // a run decoded to kMinDecodedRun bytes or more
    bool hex = false;          // hex digits rather than base64
    double bits = 0.0;         // entropy of the decoded bytes
    double chiSquare = 0.0;    // chi-square of the decoded bytes' counts
    std::uint64_t offset = 0;  // where the text starts
    std::uint64_t textLength = 0;
    std::uint64_t decoded = 0;  // bytes it decodes to
};

struct RangeFindings {
    WindowFindings small;
    WindowFindings large;
    DecodedRun text;
    std::uint64_t judgedBytes = 0;  // bytes counted (outside exempt ranges)
};

// Entropy and chi-square of a table of byte counts (0 bits for an empty table).
double entropyOfCounts(const std::array<std::uint64_t, 256>& counts, std::uint64_t total);
double chiSquareOfCounts(const std::array<std::uint64_t, 256>& counts, std::uint64_t total);

// Whether a window's or run's statistics say compressed or encrypted bytes.
bool looksRandom(double bits, double chiSquare);

// Scans ranges of a file window by window. Each range is read once, front to back; the bytes
// of holes (where `stored` says the file holds nothing) are not read but counted as the zeros
// they read as, and long holes are crossed in constant time, so the work follows the bytes on
// disk. Buffers are kept from one range to the next.
class EntropyScanner {
   public:
    EntropyScanner(const ReadAt& read, std::uint64_t fileSize, StoredRanges stored = {});
    ~EntropyScanner();
    EntropyScanner(const EntropyScanner&) = delete;
    EntropyScanner& operator=(const EntropyScanner&) = delete;

    // The findings over the `length` bytes at `offset` (clipped to the file). Bytes inside
    // `exempt` (sorted, not overlapping) are left out of every window's count and end any text
    // run. A range shorter than a window is judged whole.
    RangeFindings scan(std::uint64_t offset,
                       std::uint64_t length,
                       const std::vector<FileRange>& exempt);

   private:
    struct State;
    std::unique_ptr<State> state_;
};
