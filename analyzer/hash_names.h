#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_reader.h"

// The hashes by which loaders find exported functions without keeping their names: each turns a
// name into 32 bits, and the program compares every export name's hash with a constant.
enum class NameHash {
    Ror13,        // h = ror(h, 13) + c over the name
    Ror13Zero,    // the same over the name and its terminating zero
    Ror13Module,  // the module's hash (its UTF-16 name, upper-cased, with the zero) plus Ror13Zero
    Ror7,         // h = ror(h, 7) + c
    Rol5,         // h = rol(h, 5) + c
    Rol5Xor,      // h = rol(h, 5) ^ c
    Crc32,        // the CRC-32 of zip and PNG (reflected 0xEDB88320)
    Djb2,         // h = h * 33 + c from 5381
    Sdbm,         // h = c + (h << 6) + (h << 16) - h
    Fnv1a,        // 32-bit FNV-1a
};
constexpr std::size_t kNameHashCount = 10;

// The hash's name as a reason line gives it ("ROR13", "CRC32", ...).
const char* nameHashLabel(NameHash hash);

// `name` (a function exported by the DLL `module`, as "KERNEL32.DLL") under `hash`; the module
// takes part only in Ror13Module.
std::uint32_t hashExportName(NameHash hash, const std::string& name, const std::string& module);

// The DLL that exports `name` as loaders walk it (kernel32 for most, advapi32 for the registry
// and service functions, ntdll for the native layer, ...), upper-cased as the module list keeps it.
std::string exportingModule(const std::string& name);

// Two hashes of one family lying this close (in bytes) are one program's lookups: a resolver's
// constants or its table. Random matches lie far apart.
constexpr std::uint64_t kHashCluster = 4096;

// The hash constants seen so far, fed in pieces of the file; hits beyond a fixed bound are
// dropped, so a file full of matching words costs no memory.
struct HashScan {
    struct Hit {
        std::uint64_t offset;
        std::uint16_t hash;  // NameHash
        std::uint16_t name;  // index in recoverableNames()
    };
    std::vector<Hit> hits;
};
constexpr std::size_t kMaxHashHits = 4096;

// The screen in front of the hash table: two tables of 65,536 flags, one by the low half of a
// word and one by the high half (a byte each, so a test is two loads and no shift); about one
// word in a thousand passes both.
struct NameHashScreen {
    std::array<std::uint8_t, 65536> low{};
    std::array<std::uint8_t, 65536> high{};
};
const NameHashScreen& nameHashScreen();

// False when no recoverable name hashes to `word` under any hash.
inline bool mayBeNameHash(const NameHashScreen& screen, std::uint32_t word) {
    return (screen.low[word & 0xFFFFu] & screen.high[word >> 16]) != 0;
}

// Records the hits of `word`, read at file offset `at` (see scanNameHashes).
void recordNameHash(std::uint32_t word, std::uint64_t at, HashScan& scan);

// Looks at every 32-bit little-endian word of `bytes` (which start at `base` in the file): a word
// equal to the hash of a recoverable name under some hash is a hit. Words that straddle the end
// are not read: the caller overlaps its pieces by 3 bytes or more. A hit at an offset already
// recorded is not recorded again.
void scanNameHashes(ByteView bytes, std::uint64_t base, HashScan& scan);

// What the hits show: the hash under which most recoverable names lie in clusters (two or more
// different names within kHashCluster bytes of each other), with those names in table order.
struct HashedNames {
    bool found = false;
    NameHash hash = NameHash::Ror13;
    std::vector<std::string> names;
    std::uint64_t firstOffset = 0;  // the first clustered hit
};
HashedNames hashedNames(const HashScan& scan);
