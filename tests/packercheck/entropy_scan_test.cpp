#include "entropy_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "packer_check.h"
#include "pe_builder.h"

namespace {

// A reader over `data` as the first bytes of a file of `fileSize` bytes whose rest reads as
// zeros (a hole), counting the bytes it hands out.
ReadAt virtualFile(const Bytes& data, std::uint64_t fileSize, std::uint64_t* bytesRead) {
    return [&data, fileSize, bytesRead](std::uint64_t offset, std::uint8_t* out,
                                        std::size_t count) {
        if (offset >= fileSize) {
            return std::size_t{0};
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, fileSize - offset));
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = offset + i < data.size() ? data[offset + i] : 0;
        }
        *bytesRead += n;
        return n;
    };
}

// The stored stretches of such a file: `stretches` (sorted), the rest holes.
StoredRanges storedOnly(const std::vector<FileRange>& stretches) {
    return [stretches](std::uint64_t offset, std::uint64_t& start, std::uint64_t& end) {
        for (const FileRange& r : stretches) {
            if (r.end > offset) {
                start = std::max(r.begin, offset);
                end = r.end;
                return true;
            }
        }
        return false;
    };
}

Bytes concat2(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(EntropyScan, ChiSquareHandWorked) {
    // X2 = 256 * sum(c^2) / N - N for the one window over the whole range.
    struct Row {
        const char* name;
        Bytes data;
        double bits;
        double chiSquare;
    };
    Bytes two(2048);
    for (std::size_t i = 0; i < two.size(); ++i) {
        two[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0xCC);
    }
    // 128 values 24 times, 128 values 8 times (N = 4096, 16 expected): 256 * 64 = 16384
    // squared deviations over 16, X2 = 1024; H = 8 - (3/4 log2(3/2) + 1/4 log2(1/2)) = 7.8113.
    Bytes uneven;
    for (int v = 0; v < 256; ++v) {
        uneven.insert(uneven.end(), v < 128 ? 24 : 8, static_cast<std::uint8_t>(v));
    }
    const Row rows[] = {
        {"every value 16 times", flatTableBytes(4096), 8.0, 0.0},
        {"two values 1024 times each", two, 1.0, 256.0 * 2 * 1024 * 1024 / 2048 - 2048},
        {"half the values three times as often", uneven, 7.811278124459133, 1024.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::uint64_t read = 0;
        EntropyScanner scanner(virtualFile(row.data, row.data.size(), &read), row.data.size());
        const RangeFindings f = scanner.scan(0, row.data.size(), {});
        ASSERT_TRUE(f.small.highest.judged);
        EXPECT_NEAR(f.small.highest.bits, row.bits, 1e-9);
        EXPECT_NEAR(f.small.highest.chiSquare, row.chiSquare, 1e-6);
        // Only windows at the floor or above are random candidates.
        EXPECT_EQ(f.small.random.judged, row.chiSquare >= kRandomChiSquareFloor);
    }
    // Random bytes: 255 +- 22.6 expected; every window of a 256 KiB stream stays in the band.
    const Bytes noise = noiseBytes(256 * 1024, 5);
    std::uint64_t read = 0;
    EntropyScanner scanner(virtualFile(noise, noise.size(), &read), noise.size());
    const RangeFindings f = scanner.scan(0, noise.size(), {});
    EXPECT_EQ(f.small.longestRun, noise.size());
    EXPECT_EQ(f.large.longestRun, noise.size());
}

// A cipher's tables: 64 entries of four bytes, three of them zero, then the byte permutations of
// the larger tables. The 4 KiB window's counts: value 0 208 times, 1-63 16 times, 64-255 15
// times; X2 = ((208 - 16)^2 + 192 * 1^2) / 16 = 2316 and H = 7.8776 (worked out by hand and with
// a calculator), so the window as a whole passes for random. Its second 2 KiB step holds each
// value exactly 8 times (X2 = 0): no random-looking window, in either window size.
TEST(EntropyScan, AnEvenStepIsNoRandomWindow) {
    Bytes tables;
    for (int v = 0; v < 64; ++v) {
        tables.insert(tables.end(), {0, 0, 0, static_cast<std::uint8_t>(v)});
    }
    for (int k = 0; k < 15; ++k) {
        for (int v = 0; v < 256; ++v) {
            tables.push_back(static_cast<std::uint8_t>((v * 167 + k * 31) % 256));
        }
    }
    ASSERT_EQ(tables.size(), 4096u);
    std::uint64_t read = 0;
    EntropyScanner scanner(virtualFile(tables, tables.size(), &read), tables.size());
    const RangeFindings f = scanner.scan(0, tables.size(), {});
    ASSERT_TRUE(f.small.highest.judged);
    EXPECT_NEAR(f.small.highest.bits, 7.877554595525909, 1e-9);
    EXPECT_NEAR(f.small.highest.chiSquare, 2316.0, 1e-6);
    EXPECT_FALSE(f.small.random.judged);
    EXPECT_EQ(f.small.longestRun, 0u);
    EXPECT_EQ(f.large.longestRun, 0u);
    // The same tables after 4 KiB of random bytes: the run of windows goes on until a window
    // takes in the even step, so it covers the random bytes and the first table step (the
    // window over those two is uneven enough and still 7.5 bits or more): 6 KiB.
    const Bytes mixed = concat2(noiseBytes(4096, 9), tables);
    EntropyScanner again(virtualFile(mixed, mixed.size(), &read), mixed.size());
    EXPECT_EQ(again.scan(0, mixed.size(), {}).small.longestRun, 6144u);
}

TEST(EntropyScan, DecodedTextRuns) {
    // Whether the text holds a run that decodes to random-looking bytes, and which. Hex digits
    // are base64 letters too: hex text is also read as base64, which decodes it to a spread of
    // values far from random.
    struct Row {
        const char* name;
        Bytes text;
        bool random;
        bool hex;
        std::uint64_t decoded;
    };
    const Bytes noise = noiseBytes(3000, 9);
    Bytes broken = base64Text(noiseBytes(1500, 9));
    broken[broken.size() / 2] = ' ';
    const Row rows[] = {
        {"base64 of random bytes", base64Text(noise), true, false, 3000},
        {"in lines of 64 with CR LF", base64Text(noise, 64), true, false, 3000},
        {"hex of random bytes", hexText(noise), true, true, 3000},
        {"hex decoding to 1024 bytes", hexText(noiseBytes(1024, 2)), true, true, 1024},
        {"hex decoding to 1023 bytes", hexText(noiseBytes(1023, 2)), false, false, 0},
        {"a space splits a run into two short ones", broken, false, false, 0},
        {"padding ends a run",
         concat2(base64Text(noiseBytes(1024, 3)), base64Text(noiseBytes(1000, 4))), true, false,
         1024},
        {"base64 of a flat table", base64Text(flatTableBytes(4096)), false, false, 0},
        {"base64 of code", base64Text(codeLikeBytes(4096)), false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // 100 zeros on either side of the text.
        Bytes file(row.text.size() + 200, 0);
        std::copy(row.text.begin(), row.text.end(), file.begin() + 100);
        std::uint64_t read = 0;
        EntropyScanner scanner(virtualFile(file, file.size(), &read), file.size());
        const DecodedRun run = scanner.scan(0, file.size(), {}).text;
        ASSERT_EQ(run.judged && looksRandom(run.bits, run.chiSquare), row.random);
        if (row.random) {
            EXPECT_EQ(run.hex, row.hex);
            EXPECT_EQ(run.offset, 100u);
            EXPECT_EQ(run.decoded, row.decoded);
        }
    }
}

TEST(EntropyScan, HolesAreCrossedNotRead) {
    // A 1 TiB file storing 8 KiB of random bytes at its start and 8 KiB at 600 GiB: the holes
    // count as the zeros they read as, and only the stored bytes (and the steps they end in)
    // are read.
    constexpr std::uint64_t kSize = std::uint64_t{1} << 40;
    constexpr std::uint64_t kFar = std::uint64_t{600} << 30;
    Bytes data = noiseBytes(0x2000, 21);
    std::uint64_t read = 0;
    const ReadAt reader = [&data, &read](std::uint64_t offset, std::uint8_t* out,
                                         std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t at = offset + i;
            out[i] =
                at < 0x2000 ? data[at] : (at >= kFar && at < kFar + 0x2000 ? data[at - kFar] : 0);
        }
        read += count;
        return count;
    };
    EntropyScanner scanner(reader, kSize, storedOnly({{0, 0x2000}, {kFar, kFar + 0x2000}}));
    const RangeFindings f = scanner.scan(0, kSize, {});
    EXPECT_LT(read, 256u * 1024);
    EXPECT_EQ(f.judgedBytes, kSize);
    // Each stored stretch is a run of random windows; the holes' zeros end it.
    EXPECT_EQ(f.small.longestRun, 0x2000u);
    ASSERT_TRUE(f.small.random.judged);
    EXPECT_GT(f.small.random.bits, 7.9);
    // The same file read in full over a small size gives the same windows: holes change the
    // cost, not the answer.
    std::uint64_t fullRead = 0;
    const Bytes twice = [&] {
        Bytes b(0x40000, 0);
        std::copy(data.begin(), data.end(), b.begin());
        std::copy(data.begin(), data.end(), b.begin() + 0x30000);
        return b;
    }();
    EntropyScanner plain(virtualFile(twice, twice.size(), &fullRead), twice.size());
    EntropyScanner sparse(virtualFile(twice, twice.size(), &read), twice.size(),
                          storedOnly({{0, 0x2000}, {0x30000, 0x32000}}));
    const RangeFindings a = plain.scan(0, twice.size(), {});
    const RangeFindings b = sparse.scan(0, twice.size(), {});
    EXPECT_EQ(a.small.highest.bits, b.small.highest.bits);
    EXPECT_EQ(a.small.highest.offset, b.small.highest.offset);
    EXPECT_EQ(a.large.highest.bits, b.large.highest.bits);
    EXPECT_EQ(a.large.highest.offset, b.large.highest.offset);
    EXPECT_EQ(a.small.longestRun, b.small.longestRun);
    EXPECT_EQ(a.judgedBytes, b.judgedBytes);
}

TEST(PackerCheck, SparseFileCostsItsStoredBytes) {
    // A program whose last section and overlay reach 48 GiB, all of it a hole but the headers
    // and the first sections: the check reads what is stored.
    TestImage image;
    image.sections = {makeSection(".text", 0x60000020, codeLikeBytes(0x2000)),
                      makeSection(".data", 0xC0000040, codeLikeBytes(0x200))};
    Bytes built = buildImage(image);
    // .data's raw data claims 4 GiB less a page; the file goes on to 48 GiB.
    putLe32(built, sectionTableAt(built) + 40 + 16, 0xFFFFF000u);
    constexpr std::uint64_t kSize = std::uint64_t{48} << 30;
    std::uint64_t read = 0;
    PackerReport report;
    ASSERT_TRUE(checkPacking(virtualFile(built, kSize, &read), kSize, report,
                             storedOnly({{0, built.size()}})));
    EXPECT_EQ(report.verdict, "CLEAN") << formatPackerReport(report);
    EXPECT_LT(read, 1024u * 1024);
#ifndef _WIN32
    // The same through a real sparse file: holes come from the file system.
    const std::filesystem::path file = scratchFolder("entropy_scan_test") / "sparse.exe";
    ASSERT_TRUE(writeImageFile(utf8Path(file), built));
    std::error_code error;
    std::filesystem::resize_file(file, kSize, error);
    if (!error) {
        PackerReport fromFile;
        EXPECT_TRUE(checkPackingFile(utf8Path(file), fromFile));
        EXPECT_EQ(formatPackerReport(fromFile), formatPackerReport(report));
    }
    std::filesystem::remove(file, error);
#endif
}
