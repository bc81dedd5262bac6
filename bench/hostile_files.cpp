// Writes the hostile inputs of scripts/bench_hostile.sh into FOLDER: import tables that make a
// walker jump between far names, share one long name or reach the bound of 2^22 entries, images
// of 64 MiB in several shapes, Go function tables that do not fit or name 2^20 main functions,
// and sparse files of 4 GiB and 48 GiB whose one section claims the whole file; programs
// carrying a zlib bomb or a thousand compressed resources, and a folder of 10,000 DLLs that one
// program imports. One line per file: its name and what it stresses.
//   hostile_files FOLDER
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "go_builder.h"
#include "pe_builder.h"

namespace {

// `bytes` deflated by zlib (the zlib format).
Bytes zlibOf(const Bytes& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9) != Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

// A program that imports only ExitProcess, whose resource directory names `payloads` as RCDATA
// 1, 2, ... (the tree and the data in its ".idata" section), with `depth` more directories
// nested below the first type entry, each naming the next.
Bytes carrier(const std::vector<Bytes>& payloads, std::uint32_t depth) {
    TestImage layout;
    layout.imports = {{"KERNEL32.dll", {{"ExitProcess"}}}};
    Bytes image = buildImage(layout);
    const auto count = static_cast<std::uint32_t>(payloads.size());
    // Root (2 type entries) | type dir (count name entries) | count language dirs | count data
    // entries | depth nested dirs | payloads.
    const std::uint32_t typeAt = 32;
    const std::uint32_t langAt = typeAt + 16 + 8 * count;
    const std::uint32_t dataAt = langAt + 24 * count;
    const std::uint32_t nestAt = dataAt + 16 * count;
    std::uint32_t payloadAt = nestAt + 24 * depth;
    std::size_t total = payloadAt;
    for (const Bytes& p : payloads) {
        total += p.size();
    }
    Bytes tree(total, 0);
    const std::uint32_t rva = appendToIdata(image, tree);
    const auto dir = [&](std::uint32_t at, std::uint32_t entries) {
        putLe16(tree, at + 14, static_cast<std::uint16_t>(entries));
    };
    dir(0, depth > 0 ? 2 : 1);
    putLe32(tree, 16, 10);
    putLe32(tree, 20, 0x80000000u | typeAt);
    if (depth > 0) {
        // A second type: a chain of directories, the last naming the first again.
        putLe32(tree, 24, 11);
        putLe32(tree, 28, 0x80000000u | nestAt);
    }
    dir(typeAt, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        putLe32(tree, typeAt + 16 + 8 * i, i + 1);
        putLe32(tree, typeAt + 20 + 8 * i, 0x80000000u | (langAt + 24 * i));
        dir(langAt + 24 * i, 1);
        putLe32(tree, langAt + 24 * i + 16, 0x409);
        putLe32(tree, langAt + 24 * i + 20, dataAt + 16 * i);
        putLe32(tree, dataAt + 16 * i, rva + payloadAt);
        putLe32(tree, dataAt + 16 * i + 4, static_cast<std::uint32_t>(payloads[i].size()));
        std::copy(payloads[i].begin(), payloads[i].end(), tree.begin() + payloadAt);
        payloadAt += static_cast<std::uint32_t>(payloads[i].size());
    }
    for (std::uint32_t d = 0; d < depth; ++d) {
        const std::uint32_t at = nestAt + 24 * d;
        dir(at, 1);
        putLe32(tree, at + 16, d + 1);
        putLe32(tree, at + 20, 0x80000000u | (d + 1 < depth ? at + 24 : nestAt));
    }
    const Idata idata = idataOf(image);
    std::copy(tree.begin(), tree.end(), image.begin() + (idata.raw + (rva - idata.rva)));
    putLe32(image, dataDirectoryAt(image, 2), rva);
    putLe32(image, dataDirectoryAt(image, 2) + 4, static_cast<std::uint32_t>(tree.size()));
    return image;
}

// A cleaner's image whose last section declares `claimed` bytes of raw data and holds `zeros`
// zero bytes more: deflated, a bomb.
Bytes bombImage(std::size_t zeros, std::uint32_t claimed) {
    TestImage layout;
    layout.imports = {{"KERNEL32.dll",
                       {{"CreateToolhelp32Snapshot"},
                        {"Process32FirstW"},
                        {"TerminateProcess"},
                        {"DeleteFileW"}}}};
    Bytes image = buildImage(layout);
    image.resize(image.size() + zeros, 0);
    putLe32(image, sectionTableAt(image) + 40 + 16, claimed);
    return image;
}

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
    const Bytes bomb = zlibOf(bombImage(std::size_t{1} << 30, 0x7FFFFFF0u));
    write("zlib_bomb.exe", carrier({bomb}, 0),
          "RCDATA: 1 GiB of a cleaner deflated to 1 MiB, its section claiming 2 GiB");
    const Bytes small = zlibOf(bombImage(std::size_t{64} << 20, 0x7FFFFFF0u));
    write("nested_resources.exe", carrier(std::vector<Bytes>(1000, small), 1000),
          "1,000 RCDATA entries, each 64 MiB deflated, and 1,000 nested directories");
    // Sixteen programs as they are in RCDATA, each with an import table of 3.6 million thunks:
    // one walk each would cost seconds together; they share one budget of entries.
    const Bytes costly = costlyImportImage(alternating);
    write("carried_tables.exe", carrier(std::vector<Bytes>(16, costly), 0),
          "16 RCDATA programs, each 3.6 million thunks alternating between two names");
    // One program importing a function from each of 10,000 DLLs, all of them in its folder.
    const std::string dlls = folder + "/dll_folder";
    std::filesystem::create_directories(dlls);
    TestImage app;
    TestImage dll;
    dll.Characteristics = 0x2022;
    dll.imports = {{"KERNEL32.dll",
                    {{"CreateToolhelp32Snapshot"}, {"Process32FirstW"}, {"TerminateProcess"}}}};
    const Bytes library = buildImage(dll);
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "lib" + std::to_string(i) + ".dll";
        app.imports.push_back({name, {{"Run"}}});
        ok = writeImageFile(dlls + "/" + name, library) && ok;
    }
    ok = writeImageFile(dlls + "/app.exe", buildImage(app)) && ok;
    std::printf("%-20s %s\n", "dll_folder/app.exe",
                "imports from 10,000 DLLs, each beside it with a cleaner's core");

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
