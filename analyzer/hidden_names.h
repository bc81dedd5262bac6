#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "byte_reader.h"

// Function names kept in the two forms that string deobfuscators undo: every byte XOR-ed with
// one key (1 to 255), and a name written onto the stack by a run of move-immediate
// instructions (a byte, word or dword at a time, through rsp or rbp), so that it never stands in
// the file. Only recoverableNames() are looked for, each whole and case kept.
struct HiddenNames {
    std::set<std::string> xored;
    std::set<std::string> stackBuilt;
    std::uint64_t firstXored = 0;  // the file offset of the first XOR-ed name found
    std::uint64_t firstStack = 0;  // of the first instruction of the first run that built one
};

// Looks through `bytes` (which start at `base` in the file) for both forms. The caller overlaps
// its pieces by kHiddenNameOverlap bytes, so a name or a run of stores that straddles two pieces
// lies whole in one of them.
void scanHiddenNames(ByteView bytes, std::uint64_t base, HiddenNames& found);
constexpr std::size_t kHiddenNameOverlap = 1024;

// Bytes of other instructions a run of stores may hold between two stores (compilers schedule
// loads and moves among them).
constexpr std::size_t kStoreGap = 24;
