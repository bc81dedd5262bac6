#include "certificate_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pe_builder.h"
#include "pe_layout.h"
#include "pe_reference.h"

namespace {

constexpr int kSecurity = 4;

// Appends `size` bytes of certificate table to the image and points the security directory
// at them (a file offset, unlike every other directory). A table that can hold a certificate
// header starts with one entry that fills it (dwLength = size).
void addTable(Bytes& image, std::uint32_t size) {
    const auto at = static_cast<std::uint32_t>(image.size());
    image.resize(image.size() + size, 0xA5);
    if (size >= 8) {
        putLe32(image, at, size);
    }
    putLe32(image, dataDirectoryAt(image, kSecurity), at);
    putLe32(image, dataDirectoryAt(image, kSecurity) + 4, size);
}

// Sets the first certificate entry's dwLength of a table that addTable appended.
void setFirstLength(Bytes& image, std::uint32_t length) {
    putLe32(image, le32(image, dataDirectoryAt(image, kSecurity)), length);
}

// A file of `fileSize` bytes that begins with `head`, holds `tail` at `tailAt` and zeros
// everywhere else, as a sparse file does; records every read.
struct SparseFile {
    Bytes head;
    std::uint64_t fileSize = 0;
    std::uint64_t tailAt = 0;
    Bytes tail;
    struct Read {
        std::uint64_t offset;
        std::size_t count;
    };
    std::vector<Read> reads;

    std::uint8_t at(std::uint64_t offset) const {
        if (offset < head.size()) {
            return head[static_cast<std::size_t>(offset)];
        }
        if (offset >= tailAt && offset - tailAt < tail.size()) {
            return tail[static_cast<std::size_t>(offset - tailAt)];
        }
        return 0;
    }

    ReadAt reader() {
        return [this](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
            if (offset >= fileSize) {
                return std::size_t{0};
            }
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, fileSize - offset));
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = at(offset + i);
            }
            reads.push_back({offset, n});
            return n;
        };
    }
};

}  // namespace

// Each row is probed two ways, over the whole buffer and over a reader of the same bytes; both
// must agree.
TEST(ProbeCertificateTable, SecurityDirectoryVariants) {
    struct Case {
        const char* name;
        bool pe32;
        void (*edit)(Bytes&);
        CertificateTable expected;
    };
    const Case cases[] = {
        {"no table", false, [](Bytes&) {}, CertificateTable::Absent},
        {"table inside the file", false, [](Bytes& b) { addTable(b, 0x200); },
         CertificateTable::Present},
        {"PE32 table", true, [](Bytes& b) { addTable(b, 0x200); }, CertificateTable::Present},
        {"table of exactly a certificate header", false, [](Bytes& b) { addTable(b, 8); },
         CertificateTable::Present},
        {"table smaller than a certificate header", false, [](Bytes& b) { addTable(b, 7); },
         CertificateTable::OutOfFile},
        {"first entry of length 0", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             setFirstLength(b, 0);
         },
         CertificateTable::Damaged},
        {"first entry shorter than its header", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             setFirstLength(b, 7);
         },
         CertificateTable::Damaged},
        {"first entry of just its header", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             setFirstLength(b, 8);
         },
         CertificateTable::Present},
        {"first entry one byte longer than the table", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             setFirstLength(b, 0x201);
         },
         CertificateTable::Damaged},
        {"first entry of a length with the top bit set", true,
         [](Bytes& b) {
             addTable(b, 0x200);
             setFirstLength(b, 0x80000008);
         },
         CertificateTable::Damaged},
        {"table one byte past the end", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             b.pop_back();
         },
         CertificateTable::OutOfFile},
        {"PE32 table one byte past the end", true,
         [](Bytes& b) {
             addTable(b, 0x200);
             b.pop_back();
         },
         CertificateTable::OutOfFile},
        {"offset that wraps with the size", false,
         [](Bytes& b) {
             putLe32(b, dataDirectoryAt(b, kSecurity), 0xFFFFFF00);
             putLe32(b, dataDirectoryAt(b, kSecurity) + 4, 0x200);
         },
         CertificateTable::OutOfFile},
        {"size that wraps with the offset", false,
         [](Bytes& b) {
             putLe32(b, dataDirectoryAt(b, kSecurity), 0x10);
             putLe32(b, dataDirectoryAt(b, kSecurity) + 4, 0xFFFFFFF8);
         },
         CertificateTable::OutOfFile},
        {"size without offset", false,
         [](Bytes& b) { putLe32(b, dataDirectoryAt(b, kSecurity) + 4, 0x200); },
         CertificateTable::Absent},
        {"offset without size", false,
         [](Bytes& b) { putLe32(b, dataDirectoryAt(b, kSecurity), 0x200); },
         CertificateTable::Absent},
        {"four directories only", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             putLe32(b, optionalHeaderAt(b) + 108, 4);
         },
         CertificateTable::Absent},
        {"exactly five directories", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             putLe32(b, optionalHeaderAt(b) + 108, 5);
         },
         CertificateTable::Present},
        {"PE32 with four directories", true,
         [](Bytes& b) {
             addTable(b, 0x200);
             putLe32(b, optionalHeaderAt(b) + 92, 4);
         },
         CertificateTable::Absent},
        {"optional header too short for the entry", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             putLe16(b, ntAt(b) + 20, 112 + 4 * 8 + 7);
         },
         CertificateTable::Absent},
        {"optional header just long enough for the entry", false,
         [](Bytes& b) {
             addTable(b, 0x200);
             putLe16(b, ntAt(b) + 20, 112 + 5 * 8);
         },
         CertificateTable::Present},
        {"PE32 optional header too short for the entry", true,
         [](Bytes& b) {
             addTable(b, 0x200);
             putLe16(b, ntAt(b) + 20, 96 + 4 * 8 + 7);
         },
         CertificateTable::Absent},
        {"ROM magic", false, [](Bytes& b) { putLe16(b, optionalHeaderAt(b), 0x107); },
         CertificateTable::NotPe},
        {"no PE signature", false, [](Bytes& b) { putLe32(b, ntAt(b), 0x4551); },
         CertificateTable::NotPe},
        {"e_lfanew past the end", false, [](Bytes& b) { putLe32(b, 0x3C, 0x7FFFFFF0); },
         CertificateTable::NotPe},
        {"negative e_lfanew", false, [](Bytes& b) { putLe32(b, 0x3C, 0x80000081); },
         CertificateTable::NotPe},
        {"no MZ", false, [](Bytes& b) { b[0] = 'N'; }, CertificateTable::NotPe},
        {"headers cut before the magic", false, [](Bytes& b) { b.resize(ntAt(b) + 25); },
         CertificateTable::NotPe},
        {"headers cut in the directories", false, [](Bytes& b) { b.resize(ntAt(b) + 24 + 130); },
         CertificateTable::Absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage layout;
        layout.pe32 = c.pe32;
        Bytes image = buildImage(layout);
        c.edit(image);
        EXPECT_EQ(probeCertificateTable(bufferReader(image), image.size()), c.expected);
        SparseFile file{image, image.size(), 0, {}, {}};
        EXPECT_EQ(probeCertificateTable(file.reader(), image.size()), c.expected);
    }
}

TEST(ProbeCertificateTable, TinyBuffers) {
    EXPECT_EQ(probeCertificateTable(bufferReader(Bytes{}), 0), CertificateTable::NotPe);
    const Bytes mz{'M', 'Z'};
    EXPECT_EQ(probeCertificateTable(bufferReader(mz), mz.size()), CertificateTable::NotPe);
}

// Files of several GiB whose headers lie at the start and whose table lies far beyond 2 GiB:
// the probe judges them from the headers and the table's first 8 bytes, whatever their size.
TEST(ProbeCertificateTable, LargeFilesReadOnlyTheHeadersAndTheTableStart) {
    struct Case {
        const char* name;
        std::uint64_t fileSize;
        std::uint32_t tableAt;
        std::uint32_t tableSize;
        std::uint32_t firstLength;
        CertificateTable expected;
    };
    constexpr std::uint64_t kGiB = 1ull << 30;
    const Case cases[] = {
        {"3 GiB, table at the end", 3 * kGiB, static_cast<std::uint32_t>(3 * kGiB - 0x800), 0x800,
         0x800, CertificateTable::Present},
        {"3 GiB, first entry of length 0", 3 * kGiB, static_cast<std::uint32_t>(3 * kGiB - 0x800),
         0x800, 0, CertificateTable::Damaged},
        {"3 GiB, table one byte past the end", 3 * kGiB,
         static_cast<std::uint32_t>(3 * kGiB - 0x7FF), 0x800, 0x800, CertificateTable::OutOfFile},
        {"5 GiB, table at the last offset the entry can hold", 5 * kGiB, 0xFFFFF000, 0x800, 0x800,
         CertificateTable::Present},
        {"4 GiB less 1 KiB, table whose end wraps 32 bits", 4 * kGiB - 0x400, 0xFFFFF000, 0x1000,
         0x1000, CertificateTable::OutOfFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes head = buildImage(TestImage{});
        putLe32(head, dataDirectoryAt(head, kSecurity), c.tableAt);
        putLe32(head, dataDirectoryAt(head, kSecurity) + 4, c.tableSize);
        Bytes entry(8, 0);
        putLe32(entry, 0, c.firstLength);
        const std::uint64_t headerEnd = sectionTableAt(head) + 40;
        SparseFile file{head, c.fileSize, c.tableAt, entry, {}};
        EXPECT_EQ(probeCertificateTable(file.reader(), c.fileSize), c.expected);
        for (const SparseFile::Read& r : file.reads) {
            const bool inHeaders = r.offset + r.count <= headerEnd;
            const bool tableStart = r.offset == c.tableAt && r.count == 8;
            EXPECT_TRUE(inHeaders || tableStart) << r.offset << " +" << r.count;
        }
    }
}
