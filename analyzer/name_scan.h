#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "evidence_source.h"
#include "file_stream.h"

// Which of a list of function names stand in a file as names a program can hand to the loader
// or to a function finder (GetProcAddress): the name, compared without case, then at most
// `suffix` more letters or digits (an A or W form, "Ex", "Numa"), then no identifier character:
// a zero, a separator, a quote, the end of the data. A name that runs on into more letters lies
// inside longer text (a runtime's table of names packed without separators) and does not
// stand; nor does one that comes right after an identifier character or a dot: it is the tail
// of a longer identifier ("procTerminateProcess") or a symbol name qualified by its package
// ("syscall.TerminateProcess", as compiled runtimes keep their own symbols), not a name a
// program hands to a function finder. Names are looked for as bytes (ASCII) and as UTF-16LE
// text, each its own answer.
struct NamePattern {
    std::string name;
    std::size_t suffix = 0;
    // Only as a C string: the name must end in a zero (byte, or UTF-16 unit), as the function
    // finder takes it, not merely before a separator.
    bool cString = false;
};

struct StandingNames {
    std::vector<bool> ascii;  // one flag per pattern
    std::vector<bool> wide;
};

// Reads the stored stretches of `size` bytes behind `read`, `chunkSize` bytes at a time into one
// reused buffer, and marks the patterns that stand. False when a read fails. Each stored byte is
// read once (plus a few dozen carried over between chunks); time follows the stored bytes.
bool findStandingNames(const ReadAt& read,
                       std::uint64_t size,
                       const StoredRanges& stored,
                       const std::vector<NamePattern>& patterns,
                       std::size_t chunkSize,
                       StandingNames& found);

// The same over the program file `source`, skipping its holes and the bytes from `skipFrom` up
// to `skipTo` (read as zeros; none when they are equal). Empty when it cannot be read.
std::optional<StandingNames> findStandingNames(const EvidenceSource& source,
                                               const std::vector<NamePattern>& patterns,
                                               std::uint64_t skipFrom = 0,
                                               std::uint64_t skipTo = 0);
