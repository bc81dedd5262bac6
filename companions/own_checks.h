#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pe_layout.h"
#include "verdict_table.h"

// Reads the program file at `path` for the findings that did not answer on their own (see
// needsOwnPackerCheck, needsOwnNameCount and needsOwnImportCheck): runs the same packer check
// that travesk1 and Travesk1.py run, counts the seven function names as travesk2 does, and runs
// dorsik's import check. Only what is needed
// is read; a file that cannot be read leaves the fields at "not run".
OwnChecks lookAtFile(const std::string& path, const Findings& findings);

// How many of the seven names stand in the bytes behind `read` (`size` bytes) as names a
// program can hand to GetProcAddress or the loader: a zero-terminated string that is the name
// itself, its A or W form or a longer name of at most kLongestSuffix more letters or digits
// (VirtualAllocExNuma). Every name a program imports stands so in its import table, and so does
// every name a program keeps as a C string to look up at run time. A name that lies only inside
// a longer run of text (a table of names packed without separators, which a runtime copies out
// before any lookup) does not count. Reads the bytes once, `chunkSize` at a time; -1 when a read
// fails.
// With `stored`, only the stretches it gives are searched for a name's start (see
// nextStoredRange): the holes of a sparse file read as zeros and hold no name.
constexpr std::size_t kLongestSuffix = 8;
using StoredStretch =
    std::function<bool(std::uint64_t offset, std::uint64_t& start, std::uint64_t& end)>;
int countStandingNames(const ReadAt& read,
                       std::uint64_t size,
                       std::size_t chunkSize,
                       const StoredStretch& stored = nullptr);

// The same for the file at `path`; -1 when it cannot be read.
int countStandingNamesInFile(const std::string& path);
