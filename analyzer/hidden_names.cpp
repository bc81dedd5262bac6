#include "hidden_names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "injection_families.h"

namespace {

// A XOR-ed name keeps the XOR of each pair of neighbouring bytes whatever the key, so the
// differences of a name's first five bytes (one 32-bit word) find its start with one table
// look-up per offset; the key is then the first byte's difference from the name's.
struct XorTable {
    struct Entry {
        std::uint32_t difference;
        std::uint16_t name;
    };
    std::vector<Entry> entries;  // sorted by difference
    XorNameScreen screen;
};

std::uint32_t differenceAt(const std::uint8_t* p) {
    std::uint32_t d = 0;
    for (unsigned k = 0; k < 4; ++k) {
        d |= std::uint32_t{static_cast<std::uint8_t>(p[k] ^ p[k + 1])} << (8 * k);
    }
    return d;
}

std::size_t slot(std::uint32_t d) {
    return static_cast<std::size_t>((d ^ (d >> 16)) & 0xFFFFu);
}

const XorTable& xorTable() {
    static const XorTable table = [] {
        XorTable t;
        const std::vector<std::string>& names = recoverableNames();
        for (std::size_t n = 0; n < names.size(); ++n) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(names[n].data());
            const std::uint32_t d = differenceAt(p);
            t.entries.push_back({d, static_cast<std::uint16_t>(n)});
            t.screen.flags[slot(d)] = 1;
        }
        std::sort(t.entries.begin(), t.entries.end(),
                  [](const XorTable::Entry& a, const XorTable::Entry& b) {
                      return a.difference < b.difference;
                  });
        return t;
    }();
    return table;
}

}  // namespace

const XorNameScreen& xorNameScreen() {
    return xorTable().screen;
}

// Every recoverable name is longer than 5 bytes, so the five bytes of one word of differences
// lie inside it.
void checkXoredAt(ByteView bytes, std::size_t i, std::uint64_t base, HiddenNames& found) {
    const XorTable& table = xorTable();
    const std::vector<std::string>& names = recoverableNames();
    const std::uint8_t* p = bytes.data();
    if (bytes.size() < 5 || i > bytes.size() - 5) {
        return;
    }
    const std::uint32_t d = differenceAt(p + i);
    const auto range =
        std::equal_range(table.entries.begin(), table.entries.end(), XorTable::Entry{d, 0},
                         [](const XorTable::Entry& a, const XorTable::Entry& b) {
                             return a.difference < b.difference;
                         });
    for (auto e = range.first; e != range.second; ++e) {
        const std::string& name = names[e->name];
        const auto key = static_cast<std::uint8_t>(p[i] ^ static_cast<std::uint8_t>(name[0]));
        // Key 0 is the name as plain text, which the name checks already see.
        if (key == 0 || bytes.size() - i <= name.size()) {
            continue;
        }
        bool whole = true;
        for (std::size_t k = 0; whole && k < name.size(); ++k) {
            whole = static_cast<std::uint8_t>(p[i + k] ^ key) == static_cast<std::uint8_t>(name[k]);
        }
        // The byte after the name must end it: its zero XOR-ed with the key, or a byte that
        // is no letter or digit once decoded (the name's length kept elsewhere). A name at
        // the very end of a piece is left to the next piece, which holds that byte.
        if (whole) {
            whole = i + name.size() < bytes.size();
        }
        if (whole) {
            const auto next = static_cast<std::uint8_t>(p[i + name.size()] ^ key);
            whole = !((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                      (next >= '0' && next <= '9'));
        }
        if (whole && found.xored.insert(name).second && found.xored.size() == 1) {
            found.firstXored = base + i;
        }
    }
}

namespace {

void scanXored(ByteView bytes, std::uint64_t base, HiddenNames& found) {
    const XorNameScreen& screen = xorNameScreen();
    const std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i + 5 <= bytes.size(); ++i) {
        if (mayStartXoredName(screen, differenceAt(p + i))) {
            checkXoredAt(bytes, i, base, found);
        }
    }
}

// One store of an immediate into a stack slot: where it writes, relative to rsp or rbp, and
// what.
struct Store {
    bool viaRbp = false;
    std::int64_t displacement = 0;
    std::uint32_t value = 0;
    unsigned width = 0;      // 1, 2 or 4 bytes
    std::size_t length = 0;  // of the instruction
};

std::int64_t signed8(std::uint8_t b) {
    return static_cast<std::int64_t>(static_cast<std::int8_t>(b));
}

std::int64_t signed32(const std::uint8_t* p) {
    const std::uint32_t v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                            (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    return static_cast<std::int64_t>(static_cast<std::int32_t>(v));
}

// Decodes `mov byte|word|dword [rsp+d] / [rbp+d], imm` (opcodes C6 and C7, an optional 66
// prefix) at `p`, with `room` bytes readable.
bool decodeStore(const std::uint8_t* p, std::size_t room, Store& s) {
    std::size_t at = 0;
    bool word = false;
    if (room > 0 && p[0] == 0x66) {
        word = true;
        at = 1;
    }
    if (room < at + 3) {
        return false;
    }
    const std::uint8_t op = p[at];
    if (op != 0xC6 && op != 0xC7) {
        return false;
    }
    if (op == 0xC6 && word) {
        return false;
    }
    s.width = op == 0xC6 ? 1u : word ? 2u : 4u;
    const std::uint8_t modrm = p[at + 1];
    const unsigned mod = modrm >> 6;
    const unsigned reg = (modrm >> 3) & 7u;
    const unsigned rm = modrm & 7u;
    if (reg != 0 || mod == 0 || mod == 3) {
        return false;
    }
    std::size_t disp = at + 2;
    if (rm == 4) {
        // A SIB byte: rsp as the base with no index is 0x24.
        if (p[at + 2] != 0x24) {
            return false;
        }
        s.viaRbp = false;
        disp = at + 3;
    } else if (rm == 5) {
        s.viaRbp = true;
    } else {
        return false;
    }
    const std::size_t dispSize = mod == 1 ? 1 : 4;
    if (room < disp + dispSize + s.width) {
        return false;
    }
    s.displacement = mod == 1 ? signed8(p[disp]) : signed32(p + disp);
    const std::uint8_t* imm = p + disp + dispSize;
    s.value = 0;
    for (unsigned k = 0; k < s.width; ++k) {
        s.value |= std::uint32_t{imm[k]} << (8 * k);
    }
    s.length = disp + dispSize + s.width;
    return true;
}

// The shortest run of stores that can build a recoverable name: 6 letters a byte at a time, or
// two dwords.
constexpr std::size_t kMinRunStores = 2;
// The stack frame a run may write: a name lies within this many bytes.
constexpr std::int64_t kRunSpan = 512;
constexpr std::size_t kFrameBytes = 520;

bool isNameByte(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}

void checkRun(const std::vector<Store>& run, std::uint64_t at, HiddenNames& found) {
    if (run.size() < kMinRunStores) {
        return;
    }
    std::int64_t low = run.front().displacement;
    std::int64_t high = low;
    for (const Store& s : run) {
        low = std::min(low, s.displacement);
        high = std::max(high, s.displacement + static_cast<std::int64_t>(s.width));
    }
    // Bytes not written stay 0xFF, which no name holds and which does not end one either.
    std::array<std::uint8_t, kFrameBytes> frame;
    frame.fill(0xFF);
    const std::size_t span = static_cast<std::size_t>(std::min(high - low, kRunSpan));
    for (const Store& s : run) {
        const std::int64_t off = s.displacement - low;
        if (off < 0 || off >= kRunSpan || s.viaRbp != run.front().viaRbp) {
            continue;
        }
        for (unsigned k = 0; k < s.width; ++k) {
            frame[static_cast<std::size_t>(off) + k] =
                static_cast<std::uint8_t>(s.value >> (8 * k));
        }
    }
    // Each stretch of letters and digits ended by a zero is a candidate, looked up whole.
    const std::vector<std::string>& names = recoverableNames();
    std::size_t i = 0;
    while (i < span) {
        std::size_t j = i;
        while (j < span && isNameByte(frame[j])) {
            ++j;
        }
        if (j - i >= 6 && j < frame.size() && frame[j] == 0) {
            const std::string text(reinterpret_cast<const char*>(frame.data() + i), j - i);
            if (std::binary_search(names.begin(), names.end(), text) &&
                found.stackBuilt.insert(text).second && found.stackBuilt.size() == 1) {
                found.firstStack = at;
            }
        }
        i = j + 1;
    }
}

// Runs of stores; a run ends where no store follows within kStoreGap bytes. Every store holds
// C6 or C7 (after a 66 prefix for a word), so the search hops between those bytes with memchr;
// each run is decoded once and its check costs a fixed amount, so the pass stays linear.
}  // namespace

void scanStackBuilt(ByteView bytes, std::uint64_t base, HiddenNames& found) {
    const std::uint8_t* p = bytes.data();
    const std::size_t size = bytes.size();
    std::vector<Store> run;
    std::size_t next6 = 0;
    std::size_t next7 = 0;
    std::size_t i = 0;
    const auto nextOf = [&](std::uint8_t value, std::size_t from) {
        const void* hit = from < size ? std::memchr(p + from, value, size - from) : nullptr;
        return hit == nullptr ? size
                              : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
    };
    next6 = nextOf(0xC6, 0);
    next7 = nextOf(0xC7, 0);
    while (true) {
        if (next6 < i) {
            next6 = nextOf(0xC6, i);
        }
        if (next7 < i) {
            next7 = nextOf(0xC7, i);
        }
        std::size_t op = std::min(next6, next7);
        if (op >= size) {
            break;
        }
        // A word store puts 66 in front of its C7.
        std::size_t start = op > i && p[op] == 0xC7 && p[op - 1] == 0x66 ? op - 1 : op;
        Store s;
        if (!decodeStore(p + start, size - start, s)) {
            i = op + 1;
            continue;
        }
        run.clear();
        std::size_t stored = 0;
        std::size_t at = start;
        // The bytes this run wrote, around its first store's slot: a store that writes one
        // again (the next name in the same buffer) or lands far from the others starts a new
        // run.
        std::array<bool, 3 * kFrameBytes> written{};
        const std::int64_t origin = s.displacement - static_cast<std::int64_t>(kFrameBytes);
        while (at < size && run.size() < kFrameBytes) {
            if (decodeStore(p + at, size - at, s)) {
                const std::int64_t from = s.displacement - origin;
                bool fresh = (run.empty() || s.viaRbp == run.front().viaRbp) && from >= 0 &&
                             from + 4 <= static_cast<std::int64_t>(written.size());
                for (unsigned k = 0; fresh && k < s.width; ++k) {
                    fresh = !written[static_cast<std::size_t>(from) + k];
                }
                if (!fresh) {
                    break;
                }
                for (unsigned k = 0; k < s.width; ++k) {
                    written[static_cast<std::size_t>(from) + k] = true;
                }
                run.push_back(s);
                stored += s.width;
                at += s.length;
                continue;
            }
            // Compilers schedule other instructions between the stores: the run goes on at
            // the next store within kStoreGap bytes.
            std::size_t gap = 1;
            while (gap <= kStoreGap && at + gap < size &&
                   !decodeStore(p + at + gap, size - at - gap, s)) {
                ++gap;
            }
            if (gap > kStoreGap || at + gap >= size) {
                break;
            }
            at += gap;
        }
        if (stored >= 6) {
            checkRun(run, base + start, found);
        }
        i = run.size() > 1 ? at : op + 1;
    }
}

void scanHiddenNames(ByteView bytes, std::uint64_t base, HiddenNames& found) {
    scanXored(bytes, base, found);
    scanStackBuilt(bytes, base, found);
}
