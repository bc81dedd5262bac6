#include "api_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "naive_search.h"
#include "pe_builder.h"
#include "tool_reference.h"

using namespace std::string_literals;

namespace {

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string utf16(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

TEST(ContainsText, Cases) {
    struct Case {
        const char* name;
        std::string buffer;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {"exact", "xxWinExecxx", "WinExec", true},
        {"buffer in upper case", "xxWINEXECxx", "WinExec", true},
        {"buffer in lower case", "winexec", "WinExec", true},
        {"text in upper case", "xxwinexecxx", "WINEXEC", true},
        {"at the very start", "WinExec and more", "winexec", true},
        {"at the very end", "more and WinExec", "winexec", true},
        {"last byte cut off", "more and WinExe", "winexec", false},
        {"buffer one byte shorter than text", "WinExe", "WinExec", false},
        {"buffer as long as text", "WINEXEC", "winexec", true},
        {"empty text", "WinExec", "", false},
        {"empty buffer", "", "a", false},
        {"partial matches before the real one", "WinExWinExeWinExec", "winexec", true},
        {"UTF-16 only", utf16("WinExec"), "WinExec", false},
        {"'@' is not '`'", "@", "`", false},
        {"'[' is not '{'", "[", "{", false},
        {"'`' found as itself", "x`x", "`", true},
        {"Latin-1 letters are not folded", "\xC1", "\xE1", false},
        {"text with a zero byte", std::string("ab\0cd", 5), std::string("AB\0CD", 5), true},
        {"one letter", "....Q", "q", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(containsText(bytesOf(c.buffer), c.text), c.found);
    }
}

// The fast scan jumps over blocks of start offsets; it must answer exactly as the plain loop
// for every buffer, including occurrences that straddle block edges or end at the last byte.
TEST(ContainsText, AgreesWithThePlainLoop) {
    // Both screens where the processor has AVX2: the AVX2 one and the SSE2 (or word) one.
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "AVX2 screen where available" : "AVX2 screen off");
        allowWideScreen(wide);
        std::mt19937 random(20261213);
        const std::string alphabet = std::string("aAbB@`[{\xC1\xE1", 10) + std::string(1, '\0');
        auto pick = [&](std::size_t n) {
            std::string s;
            for (std::size_t k = 0; k < n; ++k) {
                s += alphabet[random() % alphabet.size()];
            }
            return s;
        };
        int found = 0;
        for (int round = 0; round < 30000; ++round) {
            const std::string text = pick(1 + random() % 4);
            const std::string buffer = pick(random() % 200);
            const bool expected = naiveContainsText(bytesOf(buffer), text);
            found += expected ? 1 : 0;
            ASSERT_EQ(containsText(bytesOf(buffer), text), expected)
                << "round " << round << " text length " << text.size();
        }
        EXPECT_GT(found, 1000) << "the random inputs should hit both answers";
        EXPECT_LT(found, 29000);

        // One name planted at every offset of buffers around the block sizes, in mixed case,
        // on a background of bytes that share its first or last letter.
        for (std::size_t size = 16; size <= 200; ++size) {
            for (std::size_t at = 0; at + 7 <= size; ++at) {
                std::string buffer(size, 'w');
                for (std::size_t k = 1; k < size; k += 3) {
                    buffer[k] = 'C';
                }
                buffer.replace(at, 7, "wINeXeC");
                ASSERT_TRUE(containsText(bytesOf(buffer), "WinExec")) << size << " " << at;
                buffer[at + 6] = 'x';
                ASSERT_EQ(containsText(bytesOf(buffer), "WinExec"),
                          naiveContainsText(bytesOf(buffer), "WinExec"))
                    << size << " " << at;
            }
        }
    }
    allowWideScreen(true);
}

TEST(CountIndicators, Names) {
    struct Case {
        const char* name;
        std::string text;
        int count;
    };
    std::string tenTimes;
    for (int k = 0; k < 10; ++k) {
        tenTimes += std::string("RegSetValueExW\0", 15);
    }
    const Case cases[] = {
        {"none", "GetProcAddress LoadLibraryW VirtualAlloc VirtualProtect", 0},
        {"lower case only", "createremotethread", 1},
        {"RegSetValueExW ten times", tenTimes, 1},
        {"two names", "WinExec\0VirtualAllocEx"s, 2},
        {"VirtualAllocExNuma alone", "VirtualAllocExNuma", 1},
        {"wide and ANSI forms", "URLDownloadToFileW RegSetValueExA", 2},
        {"all seven",
         "CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec "
         "URLDownloadToFileA RegSetValueExW",
         7},
        {"all seven as UTF-16 only",
         utf16("CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec "
               "URLDownloadToFileA RegSetValueExW"),
         0},
        {"split by a zero byte", std::string("Win\0Exec", 8), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countIndicators(imageWithText(c.text)), c.count);
    }
    TestImage pe32;
    pe32.pe32 = true;
    pe32.sections[0].data = bytesOf("WinExec VirtualProtectEx");
    EXPECT_EQ(countIndicators(buildImage(pe32)), 2) << "a PE32 image is scanned alike";
}

namespace {

// A stream over `bytes` that hands out at most `piece` bytes per call (a short read, as a
// network share or a signal can give) and counts what it delivered.
struct TestStream {
    Bytes bytes;
    std::size_t piece = SIZE_MAX;
    std::size_t at = 0;

    ReadNext reader() {
        return [this](std::uint8_t* out, std::size_t count) {
            const std::size_t n = std::min({count, piece, bytes.size() - at});
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n), out);
            at += n;
            return n;
        };
    }
};

int countStreamed(const Bytes& bytes, std::size_t chunkSize, std::size_t piece = SIZE_MAX) {
    TestStream stream{bytes, piece};
    return countIndicatorsInStream(stream.reader(), chunkSize);
}

// Filler in which no name can start: no byte of it is a letter that begins one.
Bytes filler(std::size_t size) {
    Bytes b(size);
    for (std::size_t k = 0; k < size; ++k) {
        b[k] = static_cast<std::uint8_t>("xyz.0\n"[k % 6]);
    }
    return b;
}

}  // namespace

// Each name is planted once, in mixed case, at every offset that matters for a chunk size:
// the first and the last byte of a chunk, and split across each seam at every position of the
// name; also at the very start and the very end of the stream. Exactly one name must be found.
TEST(CountIndicatorsInStream, NameAcrossEveryChunkBoundary) {
    const std::string longest = "wRITEpROCESSmEMORY";  // 18 bytes, the longest name
    const std::string shortest = "WINexec";
    ASSERT_EQ(longest.size(), kLongestIndicator);
    for (const std::string& name : {longest, shortest}) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{17},
                                        std::size_t{18}, std::size_t{19}, std::size_t{64}}) {
            const std::size_t size = 4 * chunk + 2 * name.size() + 3;
            std::vector<std::size_t> places = {0, size - name.size()};
            for (std::size_t seam = chunk; seam < size; seam += chunk) {
                // From wholly before the seam to starting right on it.
                for (std::size_t before = 0; before <= name.size() && before <= seam; ++before) {
                    if (seam - before + name.size() <= size) {
                        places.push_back(seam - before);
                    }
                }
            }
            for (const std::size_t at : places) {
                SCOPED_TRACE(testing::Message()
                             << name << " at " << at << ", chunk " << chunk << ", size " << size);
                Bytes bytes = filler(size);
                std::copy(name.begin(), name.end(),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at));
                ASSERT_EQ(countStreamed(bytes, chunk), 1);
                // The same with the stream handing out three bytes per read.
                ASSERT_EQ(countStreamed(bytes, chunk, 3), 1);
                // One byte of the name changed: nothing to find, wherever the seam falls.
                bytes[at + name.size() / 2] = '#';
                ASSERT_EQ(countStreamed(bytes, chunk), 0);
            }
        }
    }
}

TEST(CountIndicatorsInStream, ShortStreams) {
    struct Case {
        const char* name;
        std::string bytes;
        int count;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"one byte", "W", 0},
        {"shorter than the shortest name", "WinExe", 0},
        {"exactly one name", "wInExEc", 1},
        {"shorter than the longest name, holding a shorter one", "xWinExecx", 1},
        {"two names overlapping", "VirtualAllocExVirtualProtectEx", 2},
        {"all seven, nothing between",
         "CreateRemoteThreadWriteProcessMemoryVirtualAllocExVirtualProtectExWinExec"
         "URLDownloadToFileRegSetValueEx",
         7},
    };
    for (const Case& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4}, kScanChunkSize}) {
            SCOPED_TRACE(testing::Message() << c.name << ", chunk " << chunk);
            EXPECT_EQ(countStreamed(bytesOf(c.bytes), chunk), c.count);
        }
    }
}

// Once all seven names were seen the rest is not read: a stream that never ends is read up to
// the chunk that completes the set, and no further.
TEST(CountIndicatorsInStream, StopsReadingOnceAllSevenAreSeen) {
    const std::string all =
        "CreateRemoteThread WriteProcessMemory VirtualAllocEx VirtualProtectEx WinExec "
        "URLDownloadToFileW RegSetValueExA";
    std::size_t delivered = 0;
    const ReadNext endless = [&](std::uint8_t* out, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k, ++delivered) {
            out[k] = delivered < all.size() ? static_cast<std::uint8_t>(all[delivered]) : 'x';
        }
        return count;
    };
    EXPECT_EQ(countIndicatorsInStream(endless, 64), 7);
    EXPECT_EQ(delivered, 64 * ((all.size() + 63) / 64));

    // Six names only: the whole stream is read.
    TestStream six{bytesOf(all.substr(0, all.find(" RegSetValueExA")) + std::string(1000, 'x'))};
    EXPECT_EQ(countIndicatorsInStream(six.reader(), 64), 6);
    EXPECT_EQ(six.at, six.bytes.size());
}

// The streamed count equals the plain whole-buffer search on random streams of letters from
// the names, for chunk sizes around the seam width.
TEST(CountIndicatorsInStream, AgreesWithTheWholeBufferSearch) {
    std::mt19937 random(1213);
    std::string pool;
    for (const char* name : kIndicatorNames) {
        pool += name;
    }
    int hits = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes(random() % 400);
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            // Mostly whole names, in runs from the pool, with random case.
            const std::size_t from = random() % pool.size();
            bytes[k] = static_cast<std::uint8_t>(pool[(from + k) % pool.size()]);
            if (random() % 8 == 0) {
                bytes[k] = static_cast<std::uint8_t>(std::toupper(bytes[k]));
            }
        }
        if (random() % 2 == 0) {
            // Long stretches copied straight from the pool, so whole names occur.
            const std::size_t start = random() % pool.size();
            for (std::size_t k = 0; k < bytes.size(); ++k) {
                bytes[k] = static_cast<std::uint8_t>(pool[(start + k) % pool.size()]);
            }
        }
        int expected = 0;
        for (const char* name : kIndicatorNames) {
            expected += naiveContainsText(bytes, name) ? 1 : 0;
        }
        hits += expected;
        const std::size_t chunk = 1 + random() % 40;
        ASSERT_EQ(countStreamed(bytes, chunk, 1 + random() % 50), expected)
            << "round " << round << ", chunk " << chunk;
    }
    EXPECT_GT(hits, 1000) << "the random streams should hold names";
}

namespace {

// Writes `text` into the file at `path` at `offset` without touching any other byte.
[[maybe_unused]] bool writeAt(const std::string& path,
                              std::uint64_t offset,
                              const std::string& text) {
    std::fstream out(std::filesystem::u8path(path),
                     std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out.good();
}

}  // namespace

// Sparse files whose one section claims them whole: the names in the stored stretches count,
// a name that ends where a hole begins counts, and a name whose halves lie on either side of a
// hole does not (the hole reads as zeros between them). The expected counts are those of the
// bytes the file really holds. Natively only: whether a file system reports holes under Wine
// is Wine's matter, and a file of 48 GiB read whole would take minutes.
#ifndef _WIN32
TEST(CountIndicatorsInFile, SparseFiles) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    constexpr std::uint64_t kBoundary = std::uint64_t{1} << 20;  // a multiple of any cluster
    const std::string folder = utf8Path(scratchFolder("kelv_api_strings_sparse"));
    struct Mark {
        std::uint64_t at;
        const char* text;
    };
    struct Case {
        const char* name;
        std::uint64_t size;
        std::vector<Mark> marks;
        int count;
    };
    const Case cases[] = {
        {"4 GiB, nothing stored past the headers", 4 * kGiB, {}, 0},
        {"4 GiB",
         4 * kGiB,
         {{kGiB + 5, "CreateRemoteThread"},
          {3 * kGiB + kBoundary - 14, "VirtualAllocEx"},  // ends where a hole begins
          {2 * kGiB + kBoundary - 9, "WriteProc"},
          {2 * kGiB + 2 * kBoundary, "essMemory"},
          {4 * kGiB - 7, "WinExec"}},
         3},
        {"48 GiB",
         48 * kGiB,
         {{kGiB, "URLDownloadToFile"}, {47 * kGiB + 3, "RegSetValueEx"}, {40 * kGiB, "WinEx"}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/sparse.exe";
        ASSERT_TRUE(writeSparseImage(path, hollowImage(0xFFFF0000u), c.size));
        for (const Mark& m : c.marks) {
            ASSERT_TRUE(writeAt(path, m.at, m.text));
        }
        int count = -1;
        EXPECT_EQ(countIndicatorsInFile(path, count), FileIndicators::Counted);
        EXPECT_EQ(count, c.count);
        std::filesystem::remove(std::filesystem::u8path(path));
    }
}
#endif
