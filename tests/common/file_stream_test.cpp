#include "file_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "pe_builder.h"
#include "pe_layout.h"
#include "pe_reference.h"

namespace fs = std::filesystem;

namespace {

Bytes numbered(std::size_t size) {
    Bytes b(size);
    for (std::size_t k = 0; k < size; ++k) {
        b[k] = static_cast<std::uint8_t>(k * 7 + k / 251);
    }
    return b;
}

// A sparse file of `size` bytes that holds "MARK" at each of `marks` and zeros elsewhere: the
// stretches between the marks are never written.
void writeMarkedFile(const fs::path& path,
                     std::uint64_t size,
                     const std::vector<std::uint64_t>& marks) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out.good());
    }
    fs::resize_file(path, size);
    for (const std::uint64_t at : marks) {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(at));
        out.write("MARK", 4);
        ASSERT_TRUE(out.good()) << at;
    }
}

}  // namespace

TEST(InputFile, OpensRegularFilesOnly) {
    const fs::path dir = scratchFolder("kelv_file_stream_test");
    const Bytes content = numbered(1000);
    ASSERT_TRUE(writeImageFile(utf8Path(dir / "plain.bin"), content));
    ASSERT_TRUE(writeImageFile(utf8Path(dir / u8"ışık 文件.bin"), content));
    ASSERT_TRUE(writeImageFile(utf8Path(dir / "empty.bin"), Bytes{}));
    fs::create_directories(dir / "folder.exe");
    struct Case {
        const char* name;
        std::string path;
        bool opens;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"plain file", utf8Path(dir / "plain.bin"), true, 1000},
        {"Turkish and CJK name", utf8Path(dir / u8"ışık 文件.bin"), true, 1000},
        {"empty file", utf8Path(dir / "empty.bin"), true, 0},
        {"missing file", utf8Path(dir / "missing.bin"), false, 0},
        {"directory", utf8Path(dir / "folder.exe"), false, 0},
        {"empty path", "", false, 0},
    };
    for (const Case& c : cases) {
        for (const ReadPattern pattern : {ReadPattern::Sequential, ReadPattern::Positioned}) {
            SCOPED_TRACE(c.name);
            InputFile file;
            ASSERT_EQ(openInputFile(c.path, pattern, file), c.opens);
            if (c.opens) {
                EXPECT_EQ(file.size, c.size);
            }
        }
    }
}

TEST(InputFile, PositionedAndSequentialReads) {
    const fs::path path = scratchFolder("kelv_file_stream_test") / "reads.bin";
    const Bytes content = numbered(5000);
    ASSERT_TRUE(writeImageFile(utf8Path(path), content));
    InputFile file;
    ASSERT_TRUE(openInputFile(utf8Path(path), ReadPattern::Positioned, file));

    struct Case {
        std::uint64_t offset;
        std::size_t count;
        std::size_t got;
    };
    const Case cases[] = {
        {0, 64, 64},         {4990, 10, 10}, {4990, 11, 10},  {4999, 100, 1},  {5000, 1, 0},
        {1ull << 40, 16, 0}, {123, 0, 0},    {0, 5000, 5000}, {0, 6000, 5000}, {4096 - 3, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " +" << c.count);
        Bytes out(c.count + 1, 0xAA);
        ASSERT_EQ(readAt(file, c.offset, out.data(), c.count), c.got);
        for (std::size_t k = 0; k < c.got; ++k) {
            ASSERT_EQ(out[k], content[static_cast<std::size_t>(c.offset) + k]) << k;
        }
        EXPECT_EQ(out[c.got], 0xAA) << "nothing written past what was read";
    }
    EXPECT_FALSE(file.failed) << "reading at or past the end is no failure";

    // Sequential reads in odd pieces give back the whole file, then 0.
    InputFile stream;
    ASSERT_TRUE(openInputFile(utf8Path(path), ReadPattern::Sequential, stream));
    Bytes all;
    std::uint8_t piece[333];
    for (std::size_t n = 0; (n = readNext(stream, piece, sizeof piece)) != 0;) {
        all.insert(all.end(), piece, piece + n);
    }
    EXPECT_EQ(all, content);
    EXPECT_FALSE(stream.failed);
}

// A file cut short after it was opened: the bytes promised by its size are not there, which
// is a read failure, never a silently shorter file.
TEST(InputFile, ShrunkFileIsAFailure) {
    const fs::path path = scratchFolder("kelv_file_stream_test") / "shrinks.bin";
    ASSERT_TRUE(writeImageFile(utf8Path(path), numbered(8192)));
    InputFile file;
    ASSERT_TRUE(openInputFile(utf8Path(path), ReadPattern::Sequential, file));
    fs::resize_file(path, 4096);
    Bytes out(8192);
    EXPECT_EQ(readNext(file, out.data(), out.size()), 4096u);
    EXPECT_TRUE(file.failed);
}

// decodePeLayout through the file's positioned reads sees what it sees in the whole buffer.
TEST(InputFile, ReaderForTheLayoutReader) {
    TestImage layout;
    layout.sections.resize(3);
    layout.sections[1].data.assign(70000, 0x5A);
    layout.debugDirectoryRva = 0x2000;
    const Bytes image = buildImage(layout);
    const fs::path path = scratchFolder("kelv_file_stream_test") / "image.exe";
    ASSERT_TRUE(writeImageFile(utf8Path(path), image));
    InputFile file;
    ASSERT_TRUE(openInputFile(utf8Path(path), ReadPattern::Positioned, file));
    PeLayout fromFile;
    PeLayout fromBuffer;
    ASSERT_TRUE(decodePeLayout(readerFor(file), file.size, fromFile));
    ASSERT_TRUE(decodePeLayout(image, fromBuffer));
    EXPECT_FALSE(file.failed);
    EXPECT_EQ(fromFile.nt, fromBuffer.nt);
    ASSERT_EQ(fromFile.sections.size(), 3u);
    EXPECT_EQ(fromFile.sections[1].SizeOfRawData, 70000u);
    EXPECT_EQ(fromFile.sections[2].VirtualAddress, fromBuffer.sections[2].VirtualAddress);
}

// Offsets past 2^31 and 2^32 reach the file unchanged (on Windows the high half travels in its
// own field of the read's position record), in a sparse file of 5 GiB.
TEST(InputFile, ReadsPastFourGiB) {
    const fs::path path = scratchFolder("kelv_file_stream_test") / "sparse.bin";
    constexpr std::uint64_t kSize = 5ull << 30;
    const std::vector<std::uint64_t> marks = {(1ull << 31) - 2, (1ull << 32) + 5, kSize - 4};
    ASSERT_NO_FATAL_FAILURE(writeMarkedFile(path, kSize, marks));
    {
        InputFile file;
        ASSERT_TRUE(openInputFile(utf8Path(path), ReadPattern::Positioned, file));
        EXPECT_EQ(file.size, kSize);
        for (const std::uint64_t at : marks) {
            SCOPED_TRACE(at);
            // One byte before and after the mark, except where the file ends right after it.
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(6, kSize - (at - 1)));
            std::uint8_t out[6] = {};
            ASSERT_EQ(readAt(file, at - 1, out, sizeof out), want);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), want),
                      std::string("\0MARK\0", want));
        }
        EXPECT_FALSE(file.failed);
    }
    // Windows deletes no file that is still open.
    fs::remove(path);
}

// The stored stretches of a sparse file cover every byte written, in order, inside the file;
// where the file system reports holes (every native one CI uses) they are all that is read.
TEST(InputFile, StoredRangesCoverTheData) {
    const fs::path path = scratchFolder("kelv_file_stream_test") / "holes.bin";
    constexpr std::uint64_t kSize = 3ull << 30;
    const std::vector<std::uint64_t> marks = {0, 1ull << 20, (1ull << 31) + 3, kSize - 4};
    ASSERT_NO_FATAL_FAILURE(writeMarkedFile(path, kSize, marks));
    {
        InputFile file;
        ASSERT_TRUE(openInputFile(utf8Path(path), ReadPattern::Positioned, file));
        std::uint64_t offset = 0;
        std::uint64_t stored = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        while (nextStoredRange(file, offset, start, end)) {
            ASSERT_LE(offset, start);
            ASSERT_LT(start, end);
            ASSERT_LE(end, kSize);
            ranges.emplace_back(start, end);
            stored += end - start;
            offset = end;
        }
        for (const std::uint64_t at : marks) {
            const bool covered = std::any_of(ranges.begin(), ranges.end(), [at](const auto& r) {
                return r.first <= at && at + 4 <= r.second;
            });
            EXPECT_TRUE(covered) << at;
        }
        EXPECT_FALSE(nextStoredRange(file, kSize, start, end));
#ifndef _WIN32
        EXPECT_LT(stored, 16ull << 20);
#endif
    }
    fs::remove(path);
}
