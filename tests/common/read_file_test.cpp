#include "read_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "pe_builder.h"

namespace fs = std::filesystem;

namespace {

Bytes contentOf(const ImageBuffer& image) {
    return Bytes(image.data(), image.data() + image.size());
}

}  // namespace

TEST(ReadFile, WholeFileOrFalse) {
    const fs::path dir = scratchFolder("kelv_read_file_test");
    const Bytes content = buildImage(TestImage{});
    // Turkish and CJK letters in the name: opened by the UTF-16 name on Windows.
    const std::string names[] = {"plain.exe", "with space.exe",
                                 "\xC4\xB1\xC4\xB0\xC5\x9F\xC3\xA7\xC4\x9F.exe",
                                 "\xE6\x96\x87\xE4\xBB\xB6.exe", "100%x%.exe"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = utf8Path(dir) + "/" + name;
        ASSERT_TRUE(writeImageFile(path, content));
        ImageBuffer image;
        ASSERT_TRUE(readFile(path, image));
        EXPECT_EQ(contentOf(image), content);
    }

    const std::string empty = utf8Path(dir / "empty.exe");
    std::ofstream(fs::u8path(empty)).close();
    fs::create_directories(dir / "folder.exe");
    ImageBuffer image;
    ASSERT_TRUE(image.allocate(1));
    image.data()[0] = 7;
    EXPECT_FALSE(readFile(empty, image));
    EXPECT_EQ(contentOf(image), Bytes{7}) << "an empty file leaves the buffer as it was";
    EXPECT_FALSE(readFile(utf8Path(dir / "missing.exe"), image));
    EXPECT_FALSE(readFile(utf8Path(dir / "folder.exe"), image));
    EXPECT_FALSE(readFile("", image));
    EXPECT_FALSE(readFile("bad\xFF\xFEutf8.exe", image));
}

TEST(ReadFile, ShrinksALargerBuffer) {
    const fs::path dir = scratchFolder("kelv_read_file_test");
    const std::string path = utf8Path(dir / "small.bin");
    ASSERT_TRUE(writeImageFile(path, Bytes{'M', 'Z', 0, 1}));
    ImageBuffer image;
    ASSERT_TRUE(image.allocate(1000));
    ASSERT_TRUE(readFile(path, image));
    EXPECT_EQ(contentOf(image), (Bytes{'M', 'Z', 0, 1}));
}

TEST(ReadFile, LargerThanOneReadPiece) {
    // The file is read in pieces of 64 MiB: one of 64 MiB + 4097 bytes, with a pattern that no
    // shifted or repeated piece reproduces, comes back whole and in order.
    const fs::path dir = scratchFolder("kelv_read_file_test");
    const std::string path = utf8Path(dir / "pieces.bin");
    Bytes content((std::size_t{64} << 20) + 4097);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : content) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    ASSERT_TRUE(writeImageFile(path, content));
    ImageBuffer image;
    ASSERT_TRUE(readFile(path, image));
    EXPECT_TRUE(contentOf(image) == content);
    fs::remove(fs::u8path(path));
}

TEST(ReadFile, SparseFileHolesReadAsZeros) {
    // Stored bytes at the start, in the middle and at the very end of a 96 MiB file, holes
    // between them: the holes come back as zeros, the rest as written.
    const fs::path dir = scratchFolder("kelv_read_file_test");
    const std::string path = utf8Path(dir / "sparse.bin");
    constexpr std::uint64_t kSize = std::uint64_t{96} << 20;
    const std::pair<std::uint64_t, std::string> marks[] = {
        {0, "MZ-start"}, {(std::uint64_t{40} << 20) + 3, "middle"}, {kSize - 3, "end"}};
    ASSERT_TRUE(writeSparseImage(path, Bytes{'M', 'Z'}, kSize));
    Bytes expected(kSize, 0);
    for (const auto& [at, text] : marks) {
        std::fstream out(fs::u8path(path), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        ASSERT_TRUE(out.good());
        std::copy(text.begin(), text.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ImageBuffer image;
    ASSERT_TRUE(readFile(path, image));
    EXPECT_TRUE(contentOf(image) == expected);
    fs::remove(fs::u8path(path));
}
