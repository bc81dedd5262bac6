#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_reader.h"

// The reader of a Go program's function table: the runtime's pclntab, which every Go program
// carries (stripped ones too, since the runtime needs it for stack traces and the collector).
// It names each function the linker kept, and the linker keeps only what the program can
// reach: a program that holds "syscall.TerminateProcess" there can call it.
//
// The table starts with a header: a 32-bit magic (0xFFFFFFFB for Go 1.2 to 1.15, 0xFFFFFFFA
// for 1.16 and 1.17, 0xFFFFFFF0 for 1.18 and 1.19, 0xFFFFFFF1 from 1.20 on), two zero bytes,
// the smallest instruction size (1 on x86, 2 or 4 elsewhere) and the pointer size (4 or 8).
// Then:
//  - 1.2 to 1.15: the function count (a pointer-sized word) and right after it the function
//    table, count + 1 pairs of pointer-sized words (entry address, offset of the function's
//    record from the table header). A record starts with its entry address and a 32-bit name
//    offset, also from the table header.
//  - 1.16 and 1.17: the function count, the file count, then five offsets from the header
//    (names, compile units, files, pc tables, function table). The function table holds
//    count + 1 pairs of pointer-sized words (entry, record offset from the function table); a
//    record starts with its entry address and a 32-bit offset into the name table.
//  - 1.18 on: the function count, the file count, the text start, then the same five offsets.
//    The function table holds count + 1 pairs of 32-bit words (entry offset, record offset
//    from the function table); a record starts with a 32-bit entry offset and a 32-bit offset
//    into the name table.
// Names end at their zero byte.
//
// The reader is linear and bounded: the count is checked against the bytes before any entry is
// read, every record and name must lie inside the bytes, entries must not go down in address
// (the runtime searches them by halving), names are at most kMaxGoNameLength bytes, and the
// names copied add up to no more than the bytes given. Anything else makes the table unread.

// Functions in one table: the largest Go programs keep a few hundred thousand.
constexpr std::uint64_t kMaxGoFunctions = std::uint64_t{1} << 22;
// Longer names are no Go function's (generic instantiations run to a few hundred bytes).
constexpr std::size_t kMaxGoNameLength = 4096;

// True when a function table header could start at `at` in `bytes`: a known magic, two zero
// bytes, a known instruction size and pointer size. Cheap: for scanning a file for candidates.
bool mayBeGoFunctionTable(ByteView bytes, std::size_t at);

// One function the table names: its name and the virtual address of its first instruction
// (the table's entry, plus the text start from 1.18 on). A function's code runs up to the next
// function's entry; the last one's up to `GoFunctionTable::end`.
struct GoFunction {
    std::string name;
    std::uint64_t entry = 0;
};

struct GoFunctionTable {
    std::vector<GoFunction> functions;  // in table order, entries not going down
    std::uint64_t end = 0;              // the address past the last function's code
    unsigned pointerSize = 0;           // 4 or 8
};

// The functions of the table whose header starts at `at` in `bytes` (the table and everything
// it points into must lie in `bytes` from `at` on). Empty when there is no valid table there.
std::optional<GoFunctionTable> readGoFunctionTable(ByteView bytes, std::size_t at);

// The first valid table in `bytes`, looked for at every 4-byte-aligned offset (the linker
// aligns the table to at least 4 bytes). At most kMaxGoCandidates candidate headers are read
// whole, so bytes full of magic numbers cost a bounded number of table reads.
constexpr int kMaxGoCandidates = 8;
std::optional<GoFunctionTable> findGoFunctionTable(ByteView bytes);
