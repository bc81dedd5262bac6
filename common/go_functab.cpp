#include "go_functab.h"

#include <algorithm>
#include <cstring>

namespace {

enum class Layout { Go12, Go116, Go118 };

// A pointer-sized word; the caller has proved `size` bytes at `at`.
std::uint64_t loadWord(ByteView bytes, std::size_t at, unsigned size) {
    return size == 8 ? le64(bytes, at) : le32(bytes, at);
}

bool layoutOf(std::uint32_t magic, Layout& layout) {
    switch (magic) {
        case 0xFFFFFFFBu:
            layout = Layout::Go12;
            return true;
        case 0xFFFFFFFAu:
            layout = Layout::Go116;
            return true;
        case 0xFFFFFFF0u:
        case 0xFFFFFFF1u:
            layout = Layout::Go118;
            return true;
        default:
            return false;
    }
}

// The name that starts at `at`, up to its zero byte; false when it has none within
// kMaxGoNameLength bytes or the end of `bytes`.
bool nameAt(ByteView bytes, std::uint64_t at, std::string& name) {
    if (at >= bytes.size()) {
        return false;
    }
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - at, kMaxGoNameLength + 1));
    const auto* start = bytes.data() + at;
    const void* end = std::memchr(start, 0, room);
    if (end == nullptr) {
        return false;
    }
    name.assign(reinterpret_cast<const char*>(start),
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - start));
    return true;
}

}  // namespace

bool mayBeGoFunctionTable(ByteView bytes, std::size_t at) {
    Layout layout{};
    if (!fitsIn(bytes, at, 8) || !layoutOf(le32(bytes, at), layout)) {
        return false;
    }
    const std::uint8_t* p = bytes.data() + at;
    const std::uint8_t quantum = p[6];
    const std::uint8_t pointer = p[7];
    return p[4] == 0 && p[5] == 0 && (quantum == 1 || quantum == 2 || quantum == 4) &&
           (pointer == 4 || pointer == 8);
}

std::optional<GoFunctionTable> readGoFunctionTable(ByteView bytes, std::size_t at) {
    if (!mayBeGoFunctionTable(bytes, at)) {
        return std::nullopt;
    }
    Layout layout{};
    layoutOf(le32(bytes, at), layout);
    const unsigned ptr = bytes.data()[at + 7];
    // Everything the table points to lies from the header on.
    const ByteView table(bytes.data() + at, bytes.size() - at);

    const std::size_t words = layout == Layout::Go12 ? 1 : layout == Layout::Go116 ? 7 : 8;
    if (!fitsIn(table, 8, std::uint64_t{words} * ptr)) {
        return std::nullopt;
    }
    const auto word = [&](std::size_t index) { return loadWord(table, 8 + index * ptr, ptr); };
    const std::uint64_t count = word(0);
    if (count == 0 || count > kMaxGoFunctions) {
        return std::nullopt;
    }
    // Where the function table and the names lie, and the sizes of its entries.
    std::uint64_t functab = 0;
    std::uint64_t names = 0;
    std::uint64_t textStart = 0;
    std::uint64_t entrySize = 0;
    if (layout == Layout::Go12) {
        functab = 8 + ptr;
        names = 0;
        entrySize = ptr;
    } else if (layout == Layout::Go116) {
        names = word(2);
        functab = word(6);
        entrySize = ptr;
    } else {
        textStart = word(2);
        names = word(3);
        functab = word(7);
        entrySize = 4;
    }
    // count + 1 pairs: the last entry holds the end of the last function.
    if (!fitsIn(table, functab, (count + 1) * 2 * entrySize) || names >= table.size()) {
        return std::nullopt;
    }
    // Record offsets count from the header (1.2) or from the function table (1.16 on).
    const std::uint64_t recordBase = layout == Layout::Go12 ? 0 : functab;
    // Within a record: the entry (pointer-sized, or 32 bits from 1.18 on), then the name offset.
    const std::uint64_t nameField = layout == Layout::Go118 ? 4 : ptr;
    const ByteView nameTable(table.data() + names, table.size() - names);

    GoFunctionTable out;
    out.pointerSize = ptr;
    out.functions.reserve(static_cast<std::size_t>(count));
    std::uint64_t copied = 0;
    std::uint64_t previousEntry = 0;
    for (std::uint64_t i = 0; i <= count; ++i) {
        const auto pair = static_cast<std::size_t>(functab + i * 2 * entrySize);
        const std::uint64_t entry = loadWord(table, pair, static_cast<unsigned>(entrySize));
        if (entry < previousEntry) {
            return std::nullopt;
        }
        previousEntry = entry;
        if (i == count) {
            out.end = textStart + entry;
            break;
        }
        const std::uint64_t record =
            recordBase + loadWord(table, pair + static_cast<std::size_t>(entrySize),
                                  static_cast<unsigned>(entrySize));
        if (record < recordBase || !fitsIn(table, record, nameField + 4)) {
            return std::nullopt;
        }
        // A signed field in the format; no name lies before its table.
        const std::uint32_t nameOffset = le32(table, static_cast<std::size_t>(record + nameField));
        if ((nameOffset & 0x80000000u) != 0) {
            return std::nullopt;
        }
        std::string name;
        if (!nameAt(nameTable, nameOffset, name)) {
            return std::nullopt;
        }
        copied += name.size() + 1;
        if (copied > table.size()) {
            return std::nullopt;
        }
        out.functions.push_back({std::move(name), textStart + entry});
    }
    return out;
}

std::optional<GoFunctionTable> findGoFunctionTable(ByteView bytes) {
    int candidates = 0;
    for (std::size_t at = 0; at + 8 <= bytes.size() && candidates < kMaxGoCandidates; at += 4) {
        // The magic's three high bytes are 0xFF, which is rare in code and data: test the byte
        // first.
        if (bytes.data()[at + 3] != 0xFF || !mayBeGoFunctionTable(bytes, at)) {
            continue;
        }
        ++candidates;
        std::optional<GoFunctionTable> table = readGoFunctionTable(bytes, at);
        if (table) {
            return table;
        }
    }
    return std::nullopt;
}
