// Writes the hostile inputs of scripts/bench_hostile.sh into FOLDER: import tables that make a
// walker jump between far names, share one long name or reach the bound of 2^22 entries, images
// of 64 MiB in several shapes, Go function tables that do not fit or name 2^20 main functions,
// and sparse files of 4 GiB and 48 GiB whose one section claims
// the whole file. One line per file: its name and what it stresses.
//   hostile_files FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "go_builder.h"
#include "pe_builder.h"

namespace {

// A 64 MiB image whose one section holds `data` (repeated to fill it).
Bytes bigImage(const std::vector<std::uint8_t>& pattern) {
    constexpr std::size_t kBig = (std::size_t{64} << 20) - 0x1000;
    std::vector<std::uint8_t> data(kBig);
    for (std::size_t i = 0; i < kBig; ++i) {
        data[i] = pattern[i % pattern.size()];
    }
    TestImage layout;
    layout.sections = {makeSection(".data", 0xC0000040, std::move(data))};
    return buildImage(layout);
}

// A 64 MiB image of `count` sections of equal size, alternately code and writable data.
Bytes manySections(std::size_t count) {
    const std::size_t each = ((std::size_t{64} << 20) - 0x10000) / count / 0x200 * 0x200;
    TestImage layout;
    layout.sections.clear();
    for (std::size_t i = 0; i < count; ++i) {
        layout.sections.push_back(makeSection(i % 2 == 0 ? ".text" : ".data",
                                              i % 2 == 0 ? 0x60000020u : 0xC0000040u,
                                              codeLikeBytes(each)));
    }
    return buildImage(layout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_files FOLDER\n");
        return 1;
    }
    const std::string folder = argv[1];
    bool ok = true;
    const auto write = [&](const char* name, const Bytes& image, const char* what) {
        ok = writeImageFile(folder + "/" + name, image) && ok;
        std::printf("%-20s %s\n", name, what);
    };

    CostlyImports alternating;
    alternating.plain = {"DeleteFileA", "OpenSCManagerA"};
    alternating.names = {"TerminateProcess", "CreateToolhelp32Snapshot"};
    alternating.thunks = 8192;
    alternating.descriptors = 448;
    write("alternating.exe", costlyImportImage(alternating),
          "3.6 million thunks alternating between two names 64 KiB apart");

    CostlyImports bound = alternating;
    bound.thunks = 16384;
    bound.descriptors = 1024;
    write("bound.exe", costlyImportImage(bound),
          "the same table past the bound of 2^22 descriptors and thunks");

    CostlyImports shared;
    shared.names = {std::string(8192, 'A')};
    shared.descriptors = 448;
    write("shared_long.exe", costlyImportImage(shared),
          "3.6 million thunks sharing one 8 KiB name");

    CostlyImports overlapping;
    overlapping.names = {std::string(8192, 'B') + "TerminateProcess"};
    overlapping.descriptors = 448;
    overlapping.spread = 4096;
    write("overlapping.exe", costlyImportImage(overlapping),
          "3.6 million thunks into 4,096 suffixes of one long name");

    write("scattered.exe", scatteredImportImage((std::uint32_t{1} << 22) - 16),
          "64 MiB: 2^22 - 16 thunks, each to a name of its own far from the last");

    write("big_zero.exe", bigImage({0}), "64 MiB: one section of zeros");
    write("big_noise.exe", bigImage(noiseBytes(1 << 20, 7)), "64 MiB: one section of noise");
    write("big_near.exe", bigImage({'c', 'd'}),
          "64 MiB: \"cd\" repeated, every start a near miss of a searched name");
    write("big_sections.exe", manySections(4096), "64 MiB: 4,096 sections");

    // Go: a data section of Go function table headers whose counts no bytes hold, and a Go
    // program of 2^20 main functions over 16 MiB of call opcodes and literal loads.
    Bytes headers(std::size_t{64} << 20, 0);
    for (std::size_t at = 0; at + 16 <= headers.size(); at += 16) {
        putLe32(headers, at, 0xFFFFFFF1u);
        headers[at + 6] = 1;
        headers[at + 7] = 8;
        putLe32(headers, at + 8, 0x00300000);
    }
    TestImage candidates;
    candidates.sections = {TestSection{}, makeSection(".rdata", 0x40000040, headers)};
    write("go_candidates.exe", buildImage(candidates),
          "64 MiB of Go function table headers whose tables do not fit");
    GoTestImage mains;
    constexpr std::uint32_t kMains = 1u << 20;
    for (std::uint32_t i = 0; i < kMains; ++i) {
        mains.functions.push_back({i == 0 ? "main.main" : "main.f", 16 * i});
    }
    mains.end = 16 * kMains;
    mains.code.assign(mains.end, 0xE8);
    for (std::uint32_t at = 0; at + 16 <= mains.end; at += 32) {
        const Bytes load = {0x48, 0xC7, 0x40, 0x10, 14, 0, 0, 0, 0x48, 0x8D, 0x0D, 0, 0, 0, 0};
        std::copy(load.begin(), load.end(), mains.code.begin() + at);
    }
    mains.literals.assign(64, 'O');
    write("go_mains.exe", buildGoImage(mains),
          "a Go program of 2^20 main functions in 16 MiB of calls and literal loads");
    // The analyzer's recoveries of hidden names and calls at their busiest.
    std::vector<std::uint8_t> stores;
    for (int slot = 0; slot < 256; ++slot) {
        const std::uint8_t letter = static_cast<std::uint8_t>('A' + slot % 26);
        stores.insert(stores.end(), {0xC6, 0x44, 0x24, static_cast<std::uint8_t>(slot), letter});
    }
    write("big_stores.exe", bigImage(stores),
          "64 MiB: byte stores to the stack, 256 slots over and over");
    // ROR13 of TerminateProcess and DeleteFileW, one after the other.
    write("big_hashes.exe", bigImage({0x83, 0xB9, 0xB5, 0x78, 0x3B, 0xB0, 0xFF, 0xC2}),
          "64 MiB: two hash constants of searched names, over and over");
    std::vector<std::uint8_t> xored;
    for (const char c : std::string("TerminateProcess", 17)) {
        xored.push_back(static_cast<std::uint8_t>(c ^ 0x5A));
    }
    write("big_xored.exe", bigImage(xored), "64 MiB: one XOR-ed searched name, over and over");
    write("big_stubs.exe",
          bigImage({0x4C, 0x8B, 0xD1, 0xB8, 0x18, 0x00, 0x00, 0x00, 0x0F, 0x05, 0xC3}),
          "64 MiB: system-call stubs, over and over");

    const Bytes hollow = hollowImage(0xFFFF0000u);
    for (const auto& [name, size] :
         {std::pair<const char*, std::uint64_t>{"sparse_4g.exe", std::uint64_t{4} << 30},
          std::pair<const char*, std::uint64_t>{"sparse_48g.exe", std::uint64_t{48} << 30}}) {
        ok = writeSparseImage(folder + "/" + name, hollow, size) && ok;
        std::printf("%-20s sparse, %llu GiB declared, one section over it\n", name,
                    static_cast<unsigned long long>(size >> 30));
    }
    return ok ? 0 : 1;
}
