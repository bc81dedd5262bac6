#include "clr_reference.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "clr_builder.h"
#include "pe_layout.h"
#include "pe_reference.h"

namespace {

// A byte at `rva` of the image, from the file; false when the section walk gives none.
bool byteAt(const PeLayout& layout, ByteView image, std::uint64_t rva, std::uint8_t& value) {
    std::uint32_t offset = 0;
    if (rva > 0xFFFFFFFFu || !rvaToOffsetByWalk(layout, static_cast<std::uint32_t>(rva), offset) ||
        offset >= image.size()) {
        return false;
    }
    value = image[offset];
    return true;
}

std::uint64_t field(ByteView bytes, std::uint64_t at, std::uint32_t width) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        value |= std::uint64_t{bytes[static_cast<std::size_t>(at + i)]} << (8 * i);
    }
    return value;
}

struct Reference {
    Bytes md;
    std::uint64_t stringsAt = 0, stringsSize = 0;
    bool haveStrings = false;
    std::array<std::uint32_t, 64> rows{};
    std::array<std::uint64_t, 0x1D> tableAt{};
    std::uint8_t heapSizes = 0;

    // Column widths and row sizes of tables 0x00 to 0x1C, once the row counts are known.
    std::array<std::vector<std::uint32_t>, 0x1D> widths;
    std::array<std::uint32_t, 0x1D> rowSizes{};

    void measure() {
        for (std::size_t t = 0; t < widths.size(); ++t) {
            for (const std::string& column : clrColumns(static_cast<int>(t))) {
                widths[t].push_back(clrColumnWidth(
                    column, [this](int table) { return rows[static_cast<std::size_t>(table)]; },
                    heapSizes));
                rowSizes[t] += widths[t].back();
            }
        }
    }
    std::uint32_t cell(int table, std::uint32_t row, std::size_t column) const {
        const auto t = static_cast<std::size_t>(table);
        std::uint64_t at = tableAt[t] + std::uint64_t{row - 1} * rowSizes[t];
        for (std::size_t c = 0; c < column; ++c) {
            at += widths[t][c];
        }
        return static_cast<std::uint32_t>(field(md, at, widths[t][column]));
    }
    bool name(std::uint32_t index, std::string& text) const {
        text.clear();
        if (!haveStrings) {
            return false;
        }
        for (std::uint64_t i = index; i < stringsSize; ++i) {
            const char c = static_cast<char>(md[static_cast<std::size_t>(stringsAt + i)]);
            if (c == '\0') {
                return true;
            }
            if (text.size() == kMaxClrNameLength) {
                return false;
            }
            text.push_back(c);
        }
        return false;
    }
};

bool hasProcessClass(ByteView md, std::uint64_t at, std::uint64_t size) {
    for (std::uint64_t parity = 0; parity < 2; ++parity) {
        std::string text;
        for (std::uint64_t i = parity; i + 2 <= size; i += 2) {
            const std::uint8_t low = md[static_cast<std::size_t>(at + i)];
            const std::uint8_t high = md[static_cast<std::size_t>(at + i + 1)];
            char c = high == 0 && low != 0 ? static_cast<char>(low) : '\x01';
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            text.push_back(c);
        }
        const auto word = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        };
        for (std::size_t found = text.find("win32_process"); found != std::string::npos;
             found = text.find("win32_process", found + 1)) {
            const std::size_t end = found + 13;
            if ((found == 0 || !word(text[found - 1])) &&
                (end == text.size() || !word(text[end]))) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

ManagedImports referenceManagedImports(ByteView image, bool& answered) {
    answered = true;
    ManagedImports out;
    PeLayout layout;
    if (!decodePeLayout(image, layout)) {
        return out;
    }
    std::uint32_t count = 0;
    pe::IMAGE_DATA_DIRECTORY clr{};
    if (!numberOfRvaAndSizes(layout, count) || count < 15 || !dataDirectory(layout, 14, clr) ||
        clr.VirtualAddress == 0) {
        return out;
    }
    out.status = ClrRead::Unreadable;
    Bytes header(16);
    for (std::uint32_t i = 0; i < 16; ++i) {
        if (!byteAt(layout, image, std::uint64_t{clr.VirtualAddress} + i, header[i])) {
            answered = false;
            return out;
        }
    }
    const std::uint32_t mdRva = le32(header, 8);
    const std::uint32_t mdSize = le32(header, 12);
    if (mdRva == 0 || mdSize == 0 || mdSize > image.size()) {
        return out;
    }
    Reference r;
    r.md.resize(mdSize);
    for (std::uint32_t i = 0; i < mdSize; ++i) {
        if (!byteAt(layout, image, std::uint64_t{mdRva} + i, r.md[i])) {
            answered = false;
            return out;
        }
    }
    const ByteView md = r.md;
    const auto inMd = [&](std::uint64_t at, std::uint64_t size) { return at + size <= md.size(); };
    if (!inMd(0, 16) || field(md, 0, 4) != 0x424A5342 || !inMd(16 + field(md, 12, 4), 4)) {
        return out;
    }
    std::uint64_t at = 16 + field(md, 12, 4);
    const std::uint64_t streams = field(md, at + 2, 2);
    at += 4;
    bool haveTables = false, haveUser = false;
    std::uint64_t tablesAt = 0, tablesSize = 0, userAt = 0, userSize = 0;
    for (std::uint64_t s = 0; s < streams; ++s) {
        if (!inMd(at, 8)) {
            return out;
        }
        const std::uint64_t offset = field(md, at, 4);
        const std::uint64_t size = field(md, at + 4, 4);
        std::string name;
        std::uint64_t n = at + 8;
        while (n < md.size() && md[static_cast<std::size_t>(n)] != 0 && name.size() < 32) {
            name.push_back(static_cast<char>(md[static_cast<std::size_t>(n)]));
            ++n;
        }
        if (n >= md.size() || name.size() >= 32 || md[static_cast<std::size_t>(n)] != 0) {
            return out;
        }
        if (offset + size > md.size()) {
            return out;
        }
        if (name == "#~" || name == "#-") {
            haveTables = true;
            tablesAt = offset;
            tablesSize = size;
        } else if (name == "#Strings") {
            r.haveStrings = true;
            r.stringsAt = offset;
            r.stringsSize = size;
        } else if (name == "#US") {
            haveUser = true;
            userAt = offset;
            userSize = size;
        }
        at += 8 + (name.size() + 4) / 4 * 4;
    }
    if (!haveTables || tablesSize < 24) {
        return out;
    }
    r.heapSizes = md[static_cast<std::size_t>(tablesAt + 6)];
    const std::uint64_t valid = field(md, tablesAt + 8, 8);
    std::uint64_t next = 24;
    for (int t = 0; t < 64; ++t) {
        if (valid & (std::uint64_t{1} << t)) {
            if (next + 4 > tablesSize) {
                return out;
            }
            r.rows[static_cast<std::size_t>(t)] =
                static_cast<std::uint32_t>(field(md, tablesAt + next, 4));
            next += 4;
        }
    }
    if (r.heapSizes & 0x40) {
        next += 4;
    }
    r.measure();
    for (std::size_t t = 0; t <= 0x1C; ++t) {
        r.tableAt[t] = tablesAt + next;
        next += std::uint64_t{r.rows[t]} * r.rowSizes[t];
        if (next > tablesSize) {
            return out;
        }
    }
    out.status = ClrRead::Read;
    out.wmiProcessClass = haveUser && hasProcessClass(md, userAt, userSize);

    for (std::uint32_t row = 1; row <= r.rows[0x1C]; ++row) {
        PlatformCall call;
        const std::uint32_t flags = r.cell(0x1C, row, 0);
        const std::uint32_t forwarded = r.cell(0x1C, row, 1);
        const std::uint32_t scope = r.cell(0x1C, row, 3);
        bool ok = scope != 0 && scope <= r.rows[0x1A] &&
                  r.name(r.cell(0x1A, scope, 0), call.module) &&
                  r.name(r.cell(0x1C, row, 2), call.name);
        if (ok && call.name.empty()) {
            const std::uint32_t method = forwarded / 2;
            ok = forwarded % 2 == 1 && method != 0 && method <= r.rows[0x06] &&
                 r.name(r.cell(0x06, method, 3), call.name) && !call.name.empty();
        }
        if (!ok) {
            ++out.skippedRows;
            continue;
        }
        if ((flags & 1) == 0) {
            const std::uint32_t charSet = (flags >> 1) & 3;
            call.suffixed = call.name + (charSet >= 2 ? "W" : "A");
        }
        out.platformCalls.push_back(call);
    }
    for (std::uint32_t row = 1; row <= r.rows[0x0A]; ++row) {
        MemberReference member;
        const std::uint32_t parent = r.cell(0x0A, row, 0);
        bool ok = r.name(r.cell(0x0A, row, 1), member.member);
        if (ok && parent % 8 == 1 && parent / 8 != 0 && parent / 8 <= r.rows[0x01]) {
            const std::uint32_t type = parent / 8;
            ok = r.name(r.cell(0x01, type, 1), member.typeName) &&
                 r.name(r.cell(0x01, type, 2), member.typeNamespace);
            if (r.cell(0x01, type, 0) % 4 == 3) {
                member.typeNamespace.clear();
            }
        }
        if (!ok) {
            ++out.skippedRows;
            continue;
        }
        out.members.push_back(member);
    }
    return out;
}
