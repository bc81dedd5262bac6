#include "go_functab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace {

enum class Version { Go12, Go116, Go118, Go120 };

struct Fn {
    std::string name;
    std::uint64_t entry;  // as the table stores it (an offset from the text start from 1.18 on)
};

// A function table as the Go linker lays it out, and where its parts went.
struct Table {
    Bytes bytes;
    std::size_t functab = 0;              // the pairs
    std::vector<std::size_t> nameFields;  // each record's name offset field
    std::size_t names = 0;                // the name table
};

void putWord(Bytes& b, std::size_t at, std::uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
        b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

Table build(Version v,
            unsigned ptr,
            const std::vector<Fn>& fns,
            std::uint64_t end,
            std::uint64_t textStart = 0x1000,
            std::size_t at = 0) {
    Table t;
    const std::uint32_t magic = v == Version::Go12    ? 0xFFFFFFFBu
                                : v == Version::Go116 ? 0xFFFFFFFAu
                                : v == Version::Go118 ? 0xFFFFFFF0u
                                                      : 0xFFFFFFF1u;
    const bool new32 = v == Version::Go118 || v == Version::Go120;
    const std::size_t words = v == Version::Go12 ? 1 : v == Version::Go116 ? 7 : 8;
    const unsigned entrySize = new32 ? 4 : ptr;
    const unsigned recordEntry = new32 ? 4 : ptr;
    // Header, then names, then the function table and its records.
    const std::size_t header = 8 + words * ptr;
    std::string names;
    std::vector<std::uint32_t> nameOffsets;
    for (const Fn& f : fns) {
        nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
        names += f.name;
        names += '\0';
    }
    // 1.2 keeps its function table right after the count, and its names count from the header.
    const std::size_t functab = v == Version::Go12 ? header : header + names.size();
    const std::size_t pairs = (fns.size() + 1) * 2 * entrySize;
    const std::size_t records = functab + pairs;
    const std::size_t recordSize = recordEntry + 4;
    const std::size_t namesAt = v == Version::Go12 ? records + fns.size() * recordSize : header;
    Bytes b(at + std::max(namesAt + names.size(), records + fns.size() * recordSize), 0);
    const std::size_t h = at;
    putLe32(b, h, magic);
    b[h + 6] = 1;
    b[h + 7] = static_cast<std::uint8_t>(ptr);
    putWord(b, h + 8, fns.size(), ptr);
    if (v == Version::Go116) {
        putWord(b, h + 8 + 2 * ptr, namesAt, ptr);
        putWord(b, h + 8 + 6 * ptr, functab, ptr);
    } else if (new32) {
        putWord(b, h + 8 + 2 * ptr, textStart, ptr);
        putWord(b, h + 8 + 3 * ptr, namesAt, ptr);
        putWord(b, h + 8 + 7 * ptr, functab, ptr);
    }
    std::copy(names.begin(), names.end(), b.begin() + static_cast<std::ptrdiff_t>(h + namesAt));
    const std::size_t recordBase = v == Version::Go12 ? 0 : functab;
    for (std::size_t i = 0; i <= fns.size(); ++i) {
        const std::size_t pair = h + functab + i * 2 * entrySize;
        putWord(b, pair, i < fns.size() ? fns[i].entry : end, entrySize);
        if (i == fns.size()) {
            break;
        }
        const std::size_t record = records + i * recordSize;
        putWord(b, pair + entrySize, record - recordBase, entrySize);
        putWord(b, h + record, fns[i].entry, recordEntry);
        // 1.2 counts name offsets from the header, later versions from the name table.
        putLe32(b, h + record + recordEntry,
                static_cast<std::uint32_t>(nameOffsets[i] + (v == Version::Go12 ? namesAt : 0)));
        t.nameFields.push_back(h + record + recordEntry);
    }
    t.bytes = b;
    t.functab = h + functab;
    t.names = h + namesAt;
    return t;
}

const std::vector<Fn> kFns = {
    {"runtime.main", 0x100}, {"syscall.TerminateProcess", 0x180}, {"main.main", 0x200}};

std::vector<std::string> namesOf(const GoFunctionTable& table) {
    std::vector<std::string> out;
    for (const GoFunction& f : table.functions) {
        out.push_back(f.name);
    }
    return out;
}

}  // namespace

// Every layout and pointer size: the names in order, entries as addresses (1.18 on: the text
// start added), and the end of the last function.
TEST(GoFunctionTable, Layouts) {
    struct Case {
        const char* name;
        Version version;
        unsigned ptr;
        std::uint64_t textStart;  // what the entries are offsets from (0 before 1.18)
    };
    const Case cases[] = {
        {"1.2, 64-bit", Version::Go12, 8, 0},        {"1.2, 32-bit", Version::Go12, 4, 0},
        {"1.16, 64-bit", Version::Go116, 8, 0},      {"1.16, 32-bit", Version::Go116, 4, 0},
        {"1.18, 64-bit", Version::Go118, 8, 0x1000}, {"1.20, 64-bit", Version::Go120, 8, 0x1000},
        {"1.20, 32-bit", Version::Go120, 4, 0x1000}, {"1.20, text start 0", Version::Go120, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Table t = build(c.version, c.ptr, kFns, 0x280, c.textStart);
        const std::optional<GoFunctionTable> read = readGoFunctionTable(t.bytes, 0);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(namesOf(*read), (std::vector<std::string>{
                                      "runtime.main", "syscall.TerminateProcess", "main.main"}));
        EXPECT_EQ(read->functions[1].entry, c.textStart + 0x180);
        EXPECT_EQ(read->end, c.textStart + 0x280);
        EXPECT_EQ(read->pointerSize, c.ptr);
    }
}

// Damaged tables are not read: every field the walk follows is checked.
TEST(GoFunctionTable, DamagedTables) {
    struct Case {
        const char* name;
        void (*edit)(Table&);
        bool read;
    };
    const Case cases[] = {
        {"intact", [](Table&) {}, true},
        {"pad byte set", [](Table& t) { t.bytes[4] = 1; }, false},
        {"pointer size 5", [](Table& t) { t.bytes[7] = 5; }, false},
        {"instruction size 3", [](Table& t) { t.bytes[6] = 3; }, false},
        {"unknown magic", [](Table& t) { putLe32(t.bytes, 0, 0xFFFFFFF2u); }, false},
        {"no functions", [](Table& t) { putLe32(t.bytes, 8, 0); }, false},
        {"one function more than the pairs hold",
         [](Table& t) {
             putLe32(t.bytes, 8, static_cast<std::uint32_t>((t.bytes.size() - t.functab) / 8));
         },
         false},
        {"count past the bound",
         [](Table& t) { putLe32(t.bytes, 8, static_cast<std::uint32_t>(kMaxGoFunctions + 1)); },
         false},
        {"entries going down", [](Table& t) { putLe32(t.bytes, t.functab + 8, 0x50); }, false},
        {"equal entries (a function of no code)",
         [](Table& t) { putLe32(t.bytes, t.functab + 8, 0x100); }, true},
        {"record past the end", [](Table& t) { putLe32(t.bytes, t.functab + 4, 0x7FFFFF00u); },
         false},
        {"name offset past the end", [](Table& t) { putLe32(t.bytes, t.nameFields[1], 0x10000); },
         false},
        {"negative name offset", [](Table& t) { putLe32(t.bytes, t.nameFields[1], 0xFFFFFFF0u); },
         false},
        {"last name runs to the end of the bytes",
         [](Table& t) {
             t.nameFields.clear();
             t.bytes.back() = 'x';
         },
         false},
        {"cut one byte before the last pair's end",
         [](Table& t) { t.bytes.resize(t.functab + 4 * 8 - 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 1.20's layout with the names last, so that the last name ends the bytes.
        Table t = build(Version::Go120, 8, kFns, 0x280);
        // Move the names to the end: a copy at the end, the offsets pointed there.
        const std::size_t moved = t.bytes.size();
        const std::string names = std::string("runtime.main") + '\0' + "syscall.TerminateProcess" +
                                  '\0' + "main.main" + '\0';
        t.bytes.insert(t.bytes.end(), names.begin(), names.end());
        putLe32(t.bytes, 8 + 3 * 8, static_cast<std::uint32_t>(moved));
        putLe32(t.bytes, t.nameFields[0], 0);
        putLe32(t.bytes, t.nameFields[1], 13);
        putLe32(t.bytes, t.nameFields[2], 38);
        c.edit(t);
        EXPECT_EQ(readGoFunctionTable(t.bytes, 0).has_value(), c.read);
    }
}

// A crafted table whose records all name one long name: the names copied may not add up to
// more than the bytes given, so the table is refused rather than copied thousands of times.
TEST(GoFunctionTable, SharedNamesAreBounded) {
    std::vector<Fn> fns;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        fns.push_back({"f", 0x10 * i});
    }
    Table t = build(Version::Go120, 8, fns, 0x10 * 1000);
    ASSERT_TRUE(readGoFunctionTable(t.bytes, 0).has_value());
    const std::size_t longName = t.bytes.size();
    t.bytes.insert(t.bytes.end(), kMaxGoNameLength, 'n');
    t.bytes.push_back(0);
    putLe32(t.bytes, 8 + 3 * 8, static_cast<std::uint32_t>(longName));
    for (std::size_t field : t.nameFields) {
        putLe32(t.bytes, field, 0);
    }
    EXPECT_FALSE(readGoFunctionTable(t.bytes, 0).has_value());
    // One name of the bound is read; one byte longer is no name.
    Table one = build(Version::Go120, 8, {{std::string(kMaxGoNameLength, 'n'), 0}}, 0x10);
    EXPECT_TRUE(readGoFunctionTable(one.bytes, 0).has_value());
    Table over = build(Version::Go120, 8, {{std::string(kMaxGoNameLength + 1, 'n'), 0}}, 0x10);
    EXPECT_FALSE(readGoFunctionTable(over.bytes, 0).has_value());
}

// The search: 4-byte-aligned offsets only, a damaged candidate before the real table passed
// over, and at most kMaxGoCandidates candidates read.
TEST(GoFunctionTable, Search) {
    const auto withFakes = [](int fakes, std::size_t at) {
        Table t = build(Version::Go120, 8, kFns, 0x280, 0x1000,
                        at + 16 * static_cast<std::size_t>(fakes));
        for (int i = 0; i < fakes; ++i) {
            // A header with a count no bytes could hold.
            const std::size_t fake = at + 16 * static_cast<std::size_t>(i);
            putLe32(t.bytes, fake, 0xFFFFFFF1u);
            t.bytes[fake + 6] = 1;
            t.bytes[fake + 7] = 8;
            putLe32(t.bytes, fake + 8, 0x7FFFFFFF);
        }
        return t.bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool found;
    };
    const Case cases[] = {
        {"at the start", withFakes(0, 0), true},
        {"aligned, after other bytes", withFakes(0, 64), true},
        {"unaligned", withFakes(0, 66), false},
        {"after damaged candidates", withFakes(kMaxGoCandidates - 1, 0), true},
        {"after more candidates than are read", withFakes(kMaxGoCandidates, 0), false},
        {"no table", Bytes(256, 0xFF), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<GoFunctionTable> found = findGoFunctionTable(c.bytes);
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(namesOf(*found).back(), "main.main");
        }
    }
}
