#include "name_recovery.h"

#include <cstring>
#include <vector>

#include "file_stream.h"

namespace {

// Both forms hold the address as 60 and three or seven zero bytes; memchr hops between 60s.
void scanPebReads(ByteView bytes, std::uint64_t base, PebReads& found) {
    const std::uint8_t* p = bytes.data();
    const std::size_t size = bytes.size();
    std::vector<std::size_t> starts;
    std::size_t from = 0;
    while (from + 4 <= size) {
        const void* hit = std::memchr(p + from, 0x60, size - 3 - from);
        if (hit == nullptr) {
            break;
        }
        const auto a = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
        from = a + 1;
        if (p[a + 1] != 0 || p[a + 2] != 0 || p[a + 3] != 0) {
            continue;
        }
        // 65 48|4C 8B modrm 25 60 00 00 00: mod 00 and r/m 100 with SIB 25, an absolute address.
        if (a >= 5 && p[a - 1] == 0x25 && (p[a - 2] & 0xC7) == 0x04 && p[a - 3] == 0x8B &&
            (p[a - 4] == 0x48 || p[a - 4] == 0x4C) && p[a - 5] == 0x65) {
            starts.push_back(a - 5);
        }
        // 65 48 A1 and the eight-byte address 60 00 00 00 00 00 00 00.
        if (a >= 3 && a + 8 <= size && p[a - 1] == 0xA1 && p[a - 2] == 0x48 && p[a - 3] == 0x65 &&
            p[a + 4] == 0 && p[a + 5] == 0 && p[a + 6] == 0 && p[a + 7] == 0) {
            starts.push_back(a - 3);
        }
    }
    for (const std::size_t i : starts) {
        countSite(found, base + i);
    }
}

// The hash check and the XOR check in one pass: both look at the 32-bit word at each offset
// (the XOR check at the XOR of it with the next one), and both screens say no to nearly every
// offset, so one branch per offset serves both.
void scanWords(ByteView bytes, std::uint64_t base, RecoveryScan& scan) {
    const NameHashScreen& hashes = nameHashScreen();
    const XorNameScreen& xors = xorNameScreen();
    const std::uint8_t* p = bytes.data();
    const std::size_t size = bytes.size();
    if (size < 5) {
        scanNameHashes(bytes, base, scan.hashes);
        return;
    }
    // The word at i + 1: the one at i moved down a byte, the next byte on top.
    std::uint32_t word = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                         (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    for (std::size_t i = 0; i + 5 <= size; ++i) {
        const std::uint32_t next = (word >> 8) | (std::uint32_t{p[i + 4]} << 24);
        const bool hash = mayBeNameHash(hashes, word);
        const bool xored = mayStartXoredName(xors, word ^ next);
        if (hash || xored) {
            if (hash) {
                recordNameHash(word, base + i, scan.hashes);
            }
            if (xored) {
                checkXoredAt(bytes, i, base, scan.hidden);
            }
        }
        word = next;
    }
    if (mayBeNameHash(hashes, word)) {
        recordNameHash(word, base + size - 4, scan.hashes);
    }
}

}  // namespace

void scanRecoveries(ByteView bytes, std::uint64_t base, RecoveryScan& scan) {
    scanWords(bytes, base, scan);
    scanStackBuilt(bytes, base, scan.hidden);
    scanSyscallStubs(bytes, base, scan.stubs);
    scanPebReads(bytes, base, scan.peb);
}

bool scanStoredRecoveries(const ReadAt& read,
                          std::uint64_t size,
                          const StoredRanges& stored,
                          RecoveryScan& scan,
                          std::size_t chunkSize) {
    if (chunkSize <= kRecoveryOverlap) {
        chunkSize = kRecoveryOverlap + 1;
    }
    // A small file needs no more room than its size (the buffer's pages cost a fault each).
    chunkSize = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunkSize, std::max<std::uint64_t>(size, 1)));
    std::vector<std::uint8_t> buffer(chunkSize);
    std::uint64_t offset = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    while (offset < size && stored(offset, start, end)) {
        // A piece starts inside the stretch, kRecoveryOverlap bytes before the last one ended.
        std::uint64_t at = start;
        while (at < end) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, end - at));
            const std::size_t got = read(at, buffer.data(), want);
            if (got != want) {
                return false;
            }
            scanRecoveries(ByteView(buffer.data(), got), at, scan);
            if (at + got >= end || got <= kRecoveryOverlap) {
                break;
            }
            at += got - kRecoveryOverlap;
        }
        offset = end;
    }
    return true;
}

bool scanSourceRecoveries(const EvidenceSource& source, RecoveryScan& scan) {
    return scanStoredRecoveries(source.read, source.file.size, source.stored, scan) &&
           readsWhole(source);
}

bool scanFileRecoveries(const std::string& path, RecoveryScan& scan, std::size_t chunkSize) {
    EvidenceSource source;
    if (!openEvidenceSource(path, source)) {
        return false;
    }
    return scanStoredRecoveries(source.read, source.file.size, source.stored, scan, chunkSize) &&
           readsWhole(source);
}
