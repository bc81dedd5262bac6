#pragma once

#include <array>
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

// The screen in front of the XOR check: 65,536 flags by the differences of neighbouring bytes
// (the XOR of each pair, which a one-byte key leaves as it was), over the first five bytes of
// each name.
struct XorNameScreen {
    std::array<std::uint8_t, 65536> flags{};
};
const XorNameScreen& xorNameScreen();

// `difference` holds the four XORs of neighbouring bytes from an offset on, the first in the
// low byte. False when no recoverable name starts with them.
inline bool mayStartXoredName(const XorNameScreen& screen, std::uint32_t difference) {
    return screen.flags[(difference ^ (difference >> 16)) & 0xFFFFu] != 0;
}

// Checks for a XOR-ed name from offset `i` of `bytes` (which start at `base` in the file).
void checkXoredAt(ByteView bytes, std::size_t i, std::uint64_t base, HiddenNames& found);

// The stack-built names alone (scanHiddenNames runs it with the XOR check).
void scanStackBuilt(ByteView bytes, std::uint64_t base, HiddenNames& found);

// Looks through `bytes` (which start at `base` in the file) for both forms. The caller overlaps
// its pieces by kHiddenNameOverlap bytes, so a name or a run of stores that straddles two pieces
// lies whole in one of them. A XOR-ed name counts only with the byte after it (which must end
// it), so one that runs to the very end of the file does not.
void scanHiddenNames(ByteView bytes, std::uint64_t base, HiddenNames& found);
constexpr std::size_t kHiddenNameOverlap = 1024;

// Bytes of other instructions a run of stores may hold between two stores (compilers schedule
// loads and moves among them).
constexpr std::size_t kStoreGap = 24;
