/*
 * Recognises Windows function names that a program holds only as 32-bit hashes. A table built once
 * on first use holds the hash of every recoverable name under every known scheme, sorted by value.
 * scanNameHashes puts the word at each byte offset through a cheap screen, and recordNameHash
 * looks up the survivors and appends them to the caller's HashScan. Once the pieces are scanned,
 * hashedNames settles on the one scheme whose hits lie close together under different names. Hits
 * carry names as indexes into recoverableNames(), so that list must keep its order in between.
 */
#include "hash_names.h"

#include <algorithm>
#include <array>
#include <set>

#include "injection_families.h"

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined. A left rotation by 5 is written
// as ror by 27.
constexpr std::uint32_t ror(std::uint32_t v, unsigned n) {
    return (v >> n) | (v << (32u - n));
}

// The reflected CRC-32 with all bits set at the start and inverted at the end: "123456789" gives
// 0xCBF43926.
std::uint32_t crc32(const std::string& text) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : text) {
        c = table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFFu] ^ (c >> 8);
    }
    return ~c;
}

// Rotates before it adds, so the last character goes in unrotated. From 0, "AB" gives 0x41, then
// 0x02080000 + 0x42 = 0x02080042.
std::uint32_t ror13Bytes(std::uint32_t h, const std::string& text) {
    for (const char ch : text) {
        // Without the cast, a character above 0x7F would be sign-extended where char is signed and
        // change the upper bits.
        h = ror(h, 13) + static_cast<std::uint8_t>(ch);
    }
    return h;
}

// The module term as the module list holds the name: UTF-16 code units (each ASCII letter and a
// zero byte), lower-case letters raised, the terminating zero unit included.
std::uint32_t moduleTerm(const std::string& module) {
    std::uint32_t h = 0;
    // The zero is appended by count because a "\0" literal would add nothing.
    const std::string withZero = module + std::string(1, '\0');
    for (char ch : withZero) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 0x20);
        }
        h = ror(h, 13) + static_cast<std::uint8_t>(ch);
        // The unit's high byte is zero, so only its rotation is left to do.
        h = ror(h, 13);
    }
    return h;
}

// Ordered by value alone, so that a probe with any hash and name finds all entries sharing its
// value. The 16-bit name index limits the list to 65536 names.
struct Entry {
    std::uint32_t value;
    std::uint16_t hash;
    std::uint16_t name;
    bool operator<(const Entry& o) const {
        return value < o.value;
    }
};

// Every recoverable name under every hash, sorted by value, with a screen of 2^20 bits in front
// so that the word at each offset costs one bit test.
// Every recoverable name under every hash, sorted by value, behind the screen.
struct HashTable {
    std::vector<Entry> entries;
    NameHashScreen screen;
};

const HashTable& hashTable() {
    static const HashTable table = [] {
        HashTable t;
        const std::vector<std::string>& names = recoverableNames();
        for (std::size_t n = 0; n < names.size(); ++n) {
            // Only Ror13Module uses the module; the other schemes ignore it.
            const std::string module = exportingModule(names[n]);
            for (std::size_t h = 0; h < kNameHashCount; ++h) {
                const std::uint32_t v = hashExportName(static_cast<NameHash>(h), names[n], module);
                t.entries.push_back(
                    {v, static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(n)});
                // The screen has one flag for each 16-bit half: 0x12345678 sets low[0x5678] and
                // high[0x1234]. Halves of two different values can both be set, so a word that
                // passes still needs the search in the sorted entries.
                t.screen.low[v & 0xFFFFu] = 1;
                t.screen.high[v >> 16] = 1;
            }
        }
        std::sort(t.entries.begin(), t.entries.end());
        return t;
    }();
    return table;
}

// With a start position of 0, rfind compares only at the front and does not search the rest of the
// name.
bool startsWith(const std::string& name, const char* prefix) {
    return name.rfind(prefix, 0) == 0;
}

}  // namespace

const char* nameHashLabel(NameHash hash) {
    switch (hash) {
        case NameHash::Ror13:
            return "ROR13";
        case NameHash::Ror13Zero:
            return "ROR13 with the terminating zero";
        case NameHash::Ror13Module:
            return "ROR13 with the module's hash";
        case NameHash::Ror7:
            return "ROR7";
        case NameHash::Rol5:
            return "ROL5";
        case NameHash::Rol5Xor:
            return "ROL5 with XOR";
        case NameHash::Crc32:
            return "CRC32";
        case NameHash::Djb2:
            return "djb2";
        case NameHash::Sdbm:
            return "sdbm";
        case NameHash::Fnv1a:
            return "FNV-1a";
    }
    return "?";
}

std::uint32_t hashExportName(NameHash hash, const std::string& name, const std::string& module) {
    std::uint32_t h = 0;
    switch (hash) {
        case NameHash::Ror13:
            return ror13Bytes(0, name);
        case NameHash::Ror13Zero:
            // Hashing a zero byte rotates and adds nothing, so the terminator costs just one more
            // rotation.
            return ror(ror13Bytes(0, name), 13);
        case NameHash::Ror13Module:
            return moduleTerm(module) + ror(ror13Bytes(0, name), 13);
        case NameHash::Ror7:
            for (const char ch : name) {
                h = ror(h, 7) + static_cast<std::uint8_t>(ch);
            }
            return h;
        case NameHash::Rol5:
            for (const char ch : name) {
                h = ror(h, 27) + static_cast<std::uint8_t>(ch);
            }
            return h;
        case NameHash::Rol5Xor:
            for (const char ch : name) {
                h = ror(h, 27) ^ static_cast<std::uint8_t>(ch);
            }
            return h;
        case NameHash::Crc32:
            return crc32(name);
        case NameHash::Djb2:
            h = 5381;
            for (const char ch : name) {
                h = h * 33u + static_cast<std::uint8_t>(ch);
            }
            return h;
        case NameHash::Sdbm:
            for (const char ch : name) {
                // The shifts multiply h by 65599 (65536 + 64 - 1), modulo 2^32.
                h = static_cast<std::uint8_t>(ch) + (h << 6) + (h << 16) - h;
            }
            return h;
        case NameHash::Fnv1a:
            h = 2166136261u;
            for (const char ch : name) {
                h = (h ^ static_cast<std::uint8_t>(ch)) * 16777619u;
            }
            return h;
    }
    return 0;
}

// The tests are case-sensitive and the first match wins; a name that matches none is taken to be
// in KERNEL32.DLL.
std::string exportingModule(const std::string& name) {
    if (startsWith(name, "Nt") || startsWith(name, "Zw") || startsWith(name, "Rtl") ||
        startsWith(name, "Ldr")) {
        return "NTDLL.DLL";
    }
    if (startsWith(name, "Reg") || startsWith(name, "OpenSCManager") ||
        startsWith(name, "OpenService") || startsWith(name, "ControlService") ||
        name == "DeleteService") {
        return "ADVAPI32.DLL";
    }
    if (startsWith(name, "SHFileOperation")) {
        return "SHELL32.DLL";
    }
    // Must come after SHFileOperation, which this shorter prefix would otherwise claim.
    if (startsWith(name, "SH")) {
        return "SHLWAPI.DLL";
    }
    if (startsWith(name, "WTS")) {
        return "WTSAPI32.DLL";
    }
    if (startsWith(name, "URLDownload")) {
        return "URLMON.DLL";
    }
    if (startsWith(name, "SetWindowsHook")) {
        return "USER32.DLL";
    }
    if (name == "EnumProcesses") {
        return "PSAPI.DLL";
    }
    return "KERNEL32.DLL";
}

const NameHashScreen& nameHashScreen() {
    return hashTable().screen;
}

// One word may stand for several names or schemes, and each is recorded. Once scan holds
// kMaxHashHits hits, later ones are dropped.
void recordNameHash(std::uint32_t word, std::uint64_t at, HashScan& scan) {
    const HashTable& table = hashTable();
    const auto range =
        std::equal_range(table.entries.begin(), table.entries.end(), Entry{word, 0, 0});
    for (auto e = range.first; e != range.second; ++e) {
        if (scan.hits.size() >= kMaxHashHits) {
            return;
        }
        // Pieces overlap: a word read twice at one offset is one hit.
        const std::size_t recent = std::min<std::size_t>(scan.hits.size(), 8);
        // Only the last eight hits are compared. An older repeat is stored twice, which does not
        // sway hashedNames, as it has the same name at the same offset.
        const bool seen =
            std::any_of(scan.hits.end() - static_cast<std::ptrdiff_t>(recent), scan.hits.end(),
                        [&](const HashScan::Hit& h) {
                            return h.offset == at && h.hash == e->hash && h.name == e->name;
                        });
        if (!seen) {
            scan.hits.push_back({at, e->hash, e->name});
        }
    }
}

// base is the offset of the first byte of bytes, so hits from different pieces share one scale.
// Words are read unaligned; one that straddles two pieces is seen only if they overlap by at least
// three bytes.
void scanNameHashes(ByteView bytes, std::uint64_t base, HashScan& scan) {
    const NameHashScreen& screen = nameHashScreen();
    const std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        // Little-endian: the bytes 78 56 34 12 give 0x12345678.
        const std::uint32_t word = std::uint32_t{p[i]} | (std::uint32_t{p[i + 1]} << 8) |
                                   (std::uint32_t{p[i + 2]} << 16) |
                                   (std::uint32_t{p[i + 3]} << 24);
        if (mayBeNameHash(screen, word)) {
            recordNameHash(word, base + i, scan);
        }
    }
}

HashedNames hashedNames(const HashScan& scan) {
    HashedNames best;
    const std::vector<std::string>& names = recoverableNames();
    for (std::size_t h = 0; h < kNameHashCount; ++h) {
        std::vector<HashScan::Hit> hits;
        for (const HashScan::Hit& hit : scan.hits) {
            if (hit.hash == h) {
                hits.push_back(hit);
            }
        }
        // The distances below are unsigned, so without ascending offsets they would wrap.
        std::sort(hits.begin(), hits.end(), [](const HashScan::Hit& a, const HashScan::Hit& b) {
            return a.offset < b.offset;
        });
        // A hit is clustered when another name's hit lies within kHashCluster bytes of it: the
        // nearest neighbours on either side decide.
        std::set<std::uint16_t> clustered;
        std::uint64_t first = 0;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            bool near = false;
            // Hits of the same name are passed over: a name repeated on its own makes no cluster.
            for (std::size_t j = i + 1;
                 !near && j < hits.size() && hits[j].offset - hits[i].offset <= kHashCluster; ++j) {
                near = near || hits[j].name != hits[i].name;
            }
            // j is tested before it is lowered, so the walk runs from i - 1 down to 0 and does
            // nothing for the first hit.
            for (std::size_t j = i;
                 !near && j-- > 0 && hits[i].offset - hits[j].offset <= kHashCluster;) {
                near = near || hits[j].name != hits[i].name;
            }
            if (near) {
                // Hits come in offset order, so the first clustered one has the lowest offset.
                if (clustered.empty()) {
                    first = hits[i].offset;
                }
                clustered.insert(hits[i].name);
            }
        }
        // The comparison is strict, so on a tie the scheme with the lower number stays. With no
        // cluster at all, best is returned as constructed.
        if (clustered.size() >= 2 && clustered.size() > best.names.size()) {
            best.found = true;
            best.hash = static_cast<NameHash>(h);
            best.firstOffset = first;
            best.names.clear();
            // The set yields names in the order of recoverableNames(), not by their place in the
            // file.
            for (const std::uint16_t n : clustered) {
                best.names.push_back(names[n]);
            }
        }
    }
    return best;
}
