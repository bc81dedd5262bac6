#include "name_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "ascii.h"
#include "file_stream.h"
#include "lower_string.h"

namespace {

bool isIdentifierByte(std::uint8_t c) {
    return isAsciiLetterOrDigit(c) || c == '_';
}

// What may not come before a name: an identifier character (the name is the tail of a longer
// identifier, "procTerminateProcess") or a dot (a symbol qualified by its package or module,
// "syscall.TerminateProcess", as compilers keep symbol names for their own runtime's use).
bool joinsBefore(std::uint8_t c) {
    return isIdentifierByte(c) || c == '.';
}

// Four bytes folded with 0x20: A-Z meet a-z (other bytes change too, alike on both sides). A
// screen only: every candidate is compared exactly.
std::uint32_t foldedKey(const std::uint8_t* at) {
    std::uint32_t v = 0;
    std::memcpy(&v, at, sizeof v);
    return v | 0x20202020u;
}

std::uint32_t keyOf(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    return foldedKey(bytes);
}

std::size_t screenSlot(std::uint32_t key) {
    return (key * 0x9E3779B1u) >> 16;  // 16 bits
}

struct Screen {
    std::array<std::uint64_t, 1024> bits{};  // 65,536 slots
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> byKey;

    void add(std::uint32_t key, std::size_t pattern) {
        const std::size_t slot = screenSlot(key);
        bits[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        byKey[key].push_back(pattern);
    }
    bool mayHold(std::uint32_t key) const {
        const std::size_t slot = screenSlot(key);
        return ((bits[slot >> 6] >> (slot & 63)) & 1) != 0;
    }
};

// The bytes of one stored stretch, with the stretch's end: past it every byte reads as zero
// (a hole) or as the end of the data, and both end a name. `carried` holds the two bytes before
// data[0] (zeros at the start of a stretch: a hole, a skipped range or the start of the data).
struct View {
    const std::uint8_t* data;
    std::size_t size;
    std::array<std::uint8_t, 2> carried;
    std::uint8_t at(std::size_t i) const {
        return i < size ? data[i] : 0;
    }
    // The byte `back` (1 or 2) places before data[i].
    std::uint8_t before(std::size_t i, std::size_t back) const {
        return i >= back ? data[i - back] : carried[2 - (back - i)];
    }
};

bool standsAscii(
    const View& v, std::size_t i, const std::string& lower, std::size_t suffix, bool cString) {
    if (i + lower.size() > v.size || joinsBefore(v.before(i, 1))) {
        return false;
    }
    for (std::size_t j = 0; j < lower.size(); ++j) {
        if (asciiLower(v.data[i + j]) != static_cast<std::uint8_t>(lower[j])) {
            return false;
        }
    }
    std::size_t k = i + lower.size();
    for (std::size_t extra = 0; extra < suffix && isAsciiLetterOrDigit(v.at(k)); ++extra) {
        ++k;
    }
    return cString ? v.at(k) == 0 : !isIdentifierByte(v.at(k));
}

bool standsWide(
    const View& v, std::size_t i, const std::string& lower, std::size_t suffix, bool cString) {
    if (i + 2 * lower.size() > v.size || (joinsBefore(v.before(i, 2)) && v.before(i, 1) == 0)) {
        return false;
    }
    for (std::size_t j = 0; j < lower.size(); ++j) {
        if (asciiLower(v.data[i + 2 * j]) != static_cast<std::uint8_t>(lower[j]) ||
            v.data[i + 2 * j + 1] != 0) {
            return false;
        }
    }
    std::size_t k = i + 2 * lower.size();
    for (std::size_t extra = 0; extra < suffix && isAsciiLetterOrDigit(v.at(k)) && v.at(k + 1) == 0;
         ++extra) {
        k += 2;
    }
    if (cString) {
        return v.at(k) == 0 && v.at(k + 1) == 0;
    }
    return !(isIdentifierByte(v.at(k)) && v.at(k + 1) == 0);
}

}  // namespace

bool findStandingNames(const ReadAt& read,
                       std::uint64_t size,
                       const StoredRanges& stored,
                       const std::vector<NamePattern>& patterns,
                       std::size_t chunkSize,
                       StandingNames& found) {
    found.ascii.assign(patterns.size(), false);
    found.wide.assign(patterns.size(), false);
    std::vector<std::string> lower;
    Screen asciiScreen;
    Screen wideScreen;
    std::size_t reach = 0;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        std::string name = lowerString(patterns[p].name);
        lower.push_back(name);
        if (name.size() < 4) {
            continue;  // every function name of interest is longer; shorter ones are not looked for
        }
        const auto* n = reinterpret_cast<const std::uint8_t*>(name.data());
        asciiScreen.add(keyOf(n[0], n[1], n[2], n[3]), p);
        wideScreen.add(keyOf(n[0], 0, n[1], 0), p);
        // What a match may need after its start: the wide name, its suffix and the closing unit.
        reach = std::max(reach, 2 * (name.size() + patterns[p].suffix + 1));
    }
    std::size_t left = 2 * patterns.size();
    chunkSize = std::max<std::size_t>(chunkSize, 1);
    std::vector<std::uint8_t> buffer(chunkSize + reach);

    std::uint64_t offset = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    while (left > 0 && offset < size && stored(offset, start, end)) {
        // Stretches that touch are one stretch: a name may run from one into the next.
        std::uint64_t nextStart = 0;
        std::uint64_t nextEnd = 0;
        while (end < size && stored(end, nextStart, nextEnd) && nextStart == end) {
            end = nextEnd;
        }
        std::array<std::uint8_t, 2> carried{};
        for (std::uint64_t at = start; at < end && left > 0; at += chunkSize) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
            if (read(at, buffer.data(), want) != want) {
                return false;
            }
            const View view{buffer.data(), want, carried};
            const std::size_t starts = std::min(chunkSize, want);
            carried = {view.before(starts, 2), view.before(starts, 1)};
            for (std::size_t i = 0; i + 4 <= want && i < starts; ++i) {
                const std::uint32_t key = foldedKey(buffer.data() + i);
                if (asciiScreen.mayHold(key)) {
                    const auto hit = asciiScreen.byKey.find(key);
                    if (hit != asciiScreen.byKey.end()) {
                        for (std::size_t p : hit->second) {
                            if (!found.ascii[p] &&
                                standsAscii(view, i, lower[p], patterns[p].suffix,
                                            patterns[p].cString)) {
                                found.ascii[p] = true;
                                --left;
                            }
                        }
                    }
                }
                if (wideScreen.mayHold(key)) {
                    const auto hit = wideScreen.byKey.find(key);
                    if (hit != wideScreen.byKey.end()) {
                        for (std::size_t p : hit->second) {
                            if (!found.wide[p] && standsWide(view, i, lower[p], patterns[p].suffix,
                                                             patterns[p].cString)) {
                                found.wide[p] = true;
                                --left;
                            }
                        }
                    }
                }
            }
        }
        offset = end;
    }
    return true;
}

std::optional<StandingNames> findStandingNames(const EvidenceSource& source,
                                               const std::vector<NamePattern>& patterns,
                                               std::uint64_t skipFrom,
                                               std::uint64_t skipTo) {
    if (!readsWhole(source)) {
        return std::nullopt;
    }
    const std::uint64_t size = source.file.size;
    const auto storedFrom = [&](std::uint64_t offset, std::uint64_t& start, std::uint64_t& end) {
        if (!source.stored) {
            start = offset;
            end = size;
            return offset < size;
        }
        return source.stored(offset, start, end);
    };
    const StoredRanges stored = [&](std::uint64_t offset, std::uint64_t& start,
                                    std::uint64_t& end) {
        if (offset >= skipFrom && offset < skipTo) {
            offset = skipTo;
        }
        if (!storedFrom(offset, start, end)) {
            return false;
        }
        if (start >= skipFrom && start < skipTo) {
            return skipTo < size && storedFrom(skipTo, start, end);
        }
        if (start < skipFrom && end > skipFrom) {
            end = skipFrom;
        }
        return true;
    };
    StandingNames found;
    if (!findStandingNames(source.read, size, stored, patterns, kScanChunkSize, found) ||
        !readsWhole(source)) {
        return std::nullopt;
    }
    return found;
}
