/*
 * Builds small PE images in memory, runs the packer check over them and compares verdict, points
 * and reason texts with hand-set expectations. A table row pairs a function that makes an image
 * with the report it must give; check() reads the image through a bounded reader and
 * expectReport() compares the result. Many rows start from one plain image and change a single
 * trait, so the points belong to that trait. Other tests compare entropy windows with hand-worked
 * values, cap the bytes read on malformed headers, walk a truncated resource tree and, where a
 * Python interpreter is configured, compare a script's output with the library's report.
 */
#include "packer_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "pe_reference.h"
#include "resource_walk.h"
#include "tool_reference.h"

namespace {

constexpr std::uint32_t kCode = 0x60000020;        // code, execute, read
constexpr std::uint32_t kData = 0xC0000040;        // initialized data, read, write
constexpr std::uint32_t kRdata = 0x40000040;       // initialized data, read
constexpr std::uint32_t kPackedCode = 0xE0000080;  // execute, read, write, uninitialized

// LoadLibraryW and GetProcAddress are in this list, yet the plain image must stay CLEAN: loader
// functions count against a program when little else is imported. CountsThePlainImagesImports
// relies on the total of ten names, nine and one, so an entry added here has to be matched there.
std::vector<TestImport> ordinaryImports() {
    return {{"KERNEL32.dll",
             {{"CreateFileW"},
              {"ReadFile"},
              {"WriteFile"},
              {"CloseHandle"},
              {"GetLastError"},
              {"ExitProcess"},
              {"GetProcAddress"},
              {"LoadLibraryW"},
              {"HeapAlloc"}}},
            {"USER32.dll", {{"MessageBoxW"}}}};
}

// Four loader functions and two others, MessageBoxA and RegCloseKey, from three DLLs. Two others
// is the most that still counts as a reduced table, so a third would cost the packed cases two of
// their six points.
std::vector<TestImport> loaderImports() {
    return {{"KERNEL32.dll",
             {{"LoadLibraryA"}, {"GetProcAddress"}, {"VirtualProtect"}, {"ExitProcess"}}},
            {"USER32.dll", {{"MessageBoxA"}}},
            {"ADVAPI32.dll", {{"RegCloseKey"}}}};
}

// .text at 0x1000-0x3FFF, .rdata at 0x4000, .data at 0x5000, .idata at 0x6000.
TestImage plainImage() {
    TestImage image;
    // Cases reach these by index: 0 is .text, 1 .rdata, 2 .data, and a section pushed later
    // becomes 3. Fixed entry points such as 0x5010 and expected file offsets such as 0x3400 follow
    // from these sizes, so a change of order or length here shifts the expectations of many rows.
    image.sections = {makeSection(".text", kCode, codeLikeBytes(0x3000)),
                      makeSection(".rdata", kRdata, codeLikeBytes(0x800)),
                      makeSection(".data", kData, codeLikeBytes(0x400))};
    image.imports = ordinaryImports();
    return image;
}

// The shape a common packer leaves: an empty section to unpack into, a compressed one holding
// the unpacking stub and the entry point, and loader-only imports.
TestImage packedImage() {
    TestImage image;
    // No data but a virtual size of 0x20000 gives UPX0 address space without file bytes. It covers
    // 0x1000 to 0x20FFF, which puts UPX1 at 0x21000. The 0x40 adds the initialized-data flag to
    // the section that does have bytes.
    image.sections = {makeSection("UPX0", kPackedCode, {}, 0x20000),
                      makeSection("UPX1", kPackedCode | 0x40, noiseBytes(0x6000, 7)),
                      makeSection(".rsrc", kData, codeLikeBytes(0x400))};
    image.imports = loaderImports();
    return image;
}

// This is 0x10 bytes into .text. Cases that enlarge .text or a later section can keep it, because
// the address of the first section does not depend on its own length or on what follows.
constexpr std::uint32_t kPlainEntry = 0x1010;
constexpr std::uint32_t kPackedEntry = 0x21000 + 0x5F00;  // inside UPX1

// Builds the image, then overwrites AddressOfEntryPoint, which lies 16 bytes into the optional
// header in PE32 and PE32+ alike. The address is written as given, so a case can aim it at data or
// at no section.
Bytes build(const TestImage& image, std::uint32_t entry) {
    Bytes out = buildImage(image);
    putLe32(out, optionalHeaderAt(out) + 16, entry);
    return out;
}

// A packer's stub imports: loader and memory functions, and three harmless functions more.
std::vector<TestImport> stubImports() {
    // Five of the nine entries are loader or memory functions, a majority, which makes an image
    // stub-like once compressed data turns up. The other four exceed the two that a reduced table
    // may have, so the list scores nothing by itself.
    return {{"KERNEL32.dll",
             {{"LoadLibraryA"},
              {"GetProcAddress"},
              {"VirtualAlloc"},
              {"VirtualProtect"},
              {"ExitProcess"},
              {"GetTickCount"},
              {"Sleep"},
              {"GetCommandLineA"}}},
            {"USER32.dll", {{"MessageBoxA"}}}};
}

std::vector<std::uint8_t> concat(std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The plain image with a resource section of `blobs` (compressed icons, say) that its resource
// directory describes, and `after` appended to the section beyond what the directory describes.
Bytes withResources(const std::vector<std::vector<std::uint8_t>>& blobs,
                    const std::vector<std::uint8_t>& after = {}) {
    TestImage image = plainImage();
    // Pushed empty so that the section already exists, as index 3, when the trial build assigns
    // addresses. The tree's data entries hold RVAs, so its bytes cannot be made before the
    // section's address is known.
    image.sections.push_back(makeSection(".rsrc", kRdata, {}));
    // The section's RVA depends only on the sections before it, so a first build tells it.
    const std::uint32_t rva = sectionRvaOf(buildImage(image), 3);
    image.sections[3].data = concat({resourceSectionBytes(rva, 3, blobs), after});
    Bytes out = build(image, kPlainEntry);
    // Directory 2 is the resource table, RVA first and size second. The size stays 0x1000 even
    // where the blobs take 0x5100 bytes, as in the three-icon case, which still expects no points;
    // the exemption has to come from the tree's data entries and not from this number.
    putLe32(out, dataDirectoryAt(out, 2), rva);
    putLe32(out, dataDirectoryAt(out, 2) + 4, 0x1000);
    return out;
}

// A .NET-style image: everything in one executable .text whose runtime header (data directory
// 14) describes the managed resources as `resources` bytes at offset 0x2000 of the section.
Bytes withManagedResources(std::vector<std::uint8_t> text, std::uint32_t describedSize) {
    TestImage image = plainImage();
    image.sections[0].data = std::move(text);
    Bytes out = build(image, kPlainEntry);
    // The runtime header sits at the start of .text (RVA 0x1000): its size first, the
    // resources' RVA and size at offsets 24 and 28.
    const std::uint32_t header = le32(out, sectionTableAt(out) + 20);
    // `header` is a file offset, taken from the first section's PointerToRawData, while the values
    // stored through it are RVAs: file offset `header` is mapped at 0x1000. The writes replace
    // bytes at the start of `text`, so the caller's resources must begin later, at 0x2000.
    putLe32(out, header, 72);
    putLe32(out, header + 24, 0x1000 + 0x2000);
    putLe32(out, header + 28, describedSize);
    putLe32(out, dataDirectoryAt(out, 14), 0x1000);
    putLe32(out, dataDirectoryAt(out, 14) + 4, 72);
    return out;
}

// The returned reader keeps a reference to `image`, so the buffer must outlive it; callers here
// use it up within one full expression or keep the image in a local. With a non-null `bytesRead`
// each read adds the number of bytes handed out, which is how the tests on read volume measure;
// the count accumulates and is not reset.
ReadAt readerOver(const Bytes& image, std::uint64_t* bytesRead = nullptr) {
    return [&image, bytesRead](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        // This has to come before the subtraction below, which is unsigned: with an offset past
        // the end, size minus offset would wrap to a huge number and the copy would leave the
        // buffer.
        if (offset >= image.size()) {
            return std::size_t{0};
        }
        // A read that crosses the end is shortened and the true count returned. In a 100-byte
        // image, a request for 64 bytes at offset 80 copies 20.
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, image.size() - offset));
        std::memcpy(out, image.data() + offset, n);
        if (bytesRead != nullptr) {
            *bytesRead += n;
        }
        return n;
    };
}

// Runs the check without counting bytes. The return value is dropped because the rows judge the
// report alone, including the UNKNOWN ones; tests that need the call to succeed make it
// themselves.
PackerReport check(const Bytes& image) {
    PackerReport report;
    checkPacking(readerOver(image), image.size(), report);
    return report;
}

// One table row. `image` is a function so that a buffer, up to 16 MiB in one row, exists just
// while its row runs. Points and verdict are both given because neither zero nor one point is
// suspicious, two are, and UNKNOWN also goes with zero.
struct Case {
    const char* name;
    std::function<Bytes()> image;
    const char* verdict;
    int points;
    // Text each reason must hold, in report order (the whole list of reasons).
    std::vector<const char*> reasons;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"plain PE32+", [] { return build(plainImage(), kPlainEntry); }, "CLEAN", 0, {}});
    out.push_back({"plain PE32",
                   [] {
                       TestImage i = plainImage();
                       // PE32 has a shorter optional header and 4-byte import thunks, so the data
                       // directories sit at another offset and the import table is read in other
                       // steps. The report must come out as for PE32+.
                       i.pe32 = true;
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    // The six points are three findings of two each: the names, the compressed executable section
    // and the reduced import table. UPX0 has no file bytes, so it shows among the names and not
    // under entropy.
    out.push_back(
        {"packed: names, compressed code, loader imports",
         [] { return build(packedImage(), kPackedEntry); },
         "SUSPICIOUS",
         6,
         {"packer section names: \"UPX0\", \"UPX1\"", "executable section \"UPX1\" has entropy 7.9",
          "reduced to loader functions (ExitProcess, GetProcAddress, LoadLibraryA, "
          "VirtualProtect) and 2 other entries from 3 DLLs"}});
    out.push_back({"packed PE32",
                   [] {
                       TestImage i = packedImage();
                       i.pe32 = true;
                       return build(i, kPackedEntry);
                   },
                   "SUSPICIOUS",
                   6,
                   {"\"UPX0\", \"UPX1\"", "\"UPX1\" has entropy", "reduced to loader functions"}});
    out.push_back({"packer name in another case",
                   [] {
                       TestImage i = plainImage();
                       // The mixed-case name must match, and the reason quotes it in the spelling
                       // the file has. The content stays ordinary, so the name alone brings the
                       // two points.
                       i.sections[0].name = ".ASPack";
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"packer section names: \".ASPack\""}});
    out.push_back({"a compiler's debug section is no packer's",
                   [] {
                       TestImage i = plainImage();
                       // The flags say initialized data, readable and discardable, as debug
                       // sections have. The leading dot and unusual name must not be enough to
                       // count as a packer's.
                       i.sections.push_back(makeSection(".stab", 0x42000040, codeLikeBytes(0x400)));
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"compressed code",
                   [] {
                       TestImage i = plainImage();
                       // The length stays 0x3000, so the sections behind .text keep their
                       // addresses and only the randomness of the bytes differs from the plain
                       // image.
                       i.sections[0].data = noiseBytes(0x3000, 11);
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy 7.9"}});
    out.push_back({"compressed data is one point",
                   [] {
                       TestImage i = plainImage();
                       // The same finding in a section without the execute flag is worth one point
                       // instead of two, which stays below the threshold. Ordinary programs carry
                       // compressed data too, so a second sign is needed to make it suspicious.
                       i.sections[2].data = noiseBytes(0x2000, 13);
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   1,
                   {"section \".data\" has entropy 7.9"}});
    out.push_back({"a section named .rsrc is data like any other without a directory",
                   [] {
                       TestImage i = plainImage();
                       // Nothing fills in data directory 2 here, so no resource is described and
                       // the noise is judged. The exemption must depend on the directory and not
                       // on the section's name.
                       i.sections[2].name = ".rsrc";
                       i.sections[2].data = noiseBytes(0x2000, 17);
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   1,
                   {"section \".rsrc\" has entropy 7.9"}});
    out.push_back({"compressed icons that the resource directory describes do not count",
                   [] {
                       return withResources(
                           {noiseBytes(0x1800, 41), noiseBytes(0x3000, 43), noiseBytes(0x900, 47)});
                   },
                   "CLEAN",
                   0,
                   {}});
    // The icon of 0x1800 bytes is described and left out, while the 0x2000 bytes behind it belong
    // to no resource. Exempting the section as a whole would hide them and turn the expected point
    // into zero.
    out.push_back({"compressed bytes after the described resources count",
                   [] { return withResources({noiseBytes(0x1800, 41)}, noiseBytes(0x2000, 53)); },
                   "CLEAN",
                   1,
                   {"section \".rsrc\" has entropy 7.9"}});
    out.push_back({"the same in a stub: the payload behind the icons",
                   [] {
                       Bytes b = withResources({noiseBytes(0x1800, 41)}, noiseBytes(0x2000, 53));
                       // The stub's imports instead of the program's: the same names at the
                       // same places would need a second builder; flag the entry's section
                       // writable instead, as a stub that unpacks in place has it.
                       putLe32(b, sectionTableAt(b) + 36, kCode | 0x80000000u);
                       return b;
                   },
                   "SUSPICIOUS",
                   2,
                   {"unpacking stub: the entry point lies in the writable section \".text\""}});
    out.push_back(
        {"managed resources that the runtime header describes do not count",
         [] {
             // The noise occupies 0x2000 to 0x4FFF of .text, exactly the described 0x3000 bytes.
             // What is left to judge is code-like on both sides, so the executable section gives
             // no reason.
             return withManagedResources(
                 concat({codeLikeBytes(0x2000), noiseBytes(0x3000, 59), codeLikeBytes(0x1000)}),
                 0x3000);
         },
         "CLEAN",
         0,
         {}});
    out.push_back(
        {"compressed code beyond the managed resources counts",
         [] {
             // With 0x1000 bytes described, the exemption ends at 0x3000 of the section and 0x2000
             // bytes of noise remain. They lie in an executable section and therefore cost two
             // points.
             return withManagedResources(
                 concat({codeLikeBytes(0x2000), noiseBytes(0x3000, 59), codeLikeBytes(0x1000)}),
                 0x1000);
         },
         "SUSPICIOUS",
         2,
         {"executable section \".text\" has entropy 7.9"}});
    out.push_back({"an archive in .rdata of a program with a full import table",
                   [] {
                       TestImage i = plainImage();
                       // The noise makes a 16 KiB window possible, which reads 7.99 where 4 KiB of
                       // random bytes come to about 7.95: a larger sample spreads more evenly over
                       // the 256 values. The imports are ordinary, so it remains a single point.
                       i.sections[1].data = concat({codeLikeBytes(0x800), noiseBytes(0x20000, 61)});
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   1,
                   {"section \".rdata\" has entropy 7.99 in the 16384 bytes"}});
    out.push_back({"4 KiB of near-random data (a table of GUIDs) in a stub-like image",
                   [] {
                       TestImage i = plainImage();
                       // One 4 KiB stretch of noise between 16 KiB of ordinary bytes on each side
                       // is too little evidence in a data section, even with stub imports. The
                       // same amount in executable code does count, as the row with 4 KiB amid 256
                       // KiB of code shows.
                       i.sections[1].data = concat(
                           {codeLikeBytes(0x4000), noiseBytes(0x1000, 97), codeLikeBytes(0x4000)});
                       i.imports = stubImports();
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    // Both sections are named in the report, but the points do not add up per section. At one
    // point each, a program with two compressed tables would reach two and be called SUSPICIOUS.
    out.push_back({"compressed data in two sections counts once",
                   [] {
                       TestImage i = plainImage();
                       i.sections[1].data = noiseBytes(0x2000, 67);
                       i.sections[2].data = noiseBytes(0x2000, 71);
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   1,
                   {"section \".rdata\" has entropy", "section \".data\" has entropy"}});
    out.push_back(
        {"payload in data, stub imports with three harmless extras",
         [] {
             TestImage i = plainImage();
             // The payload alone would be one point and the imports alone none; together they make
             // two. The text "5 of 9" comes from stubImports() and changes with that list.
             i.sections[2].data = noiseBytes(0x6000, 73);
             i.imports = stubImports();
             return build(i, kPlainEntry);
         },
         "SUSPICIOUS",
         2,
         {"unpacking stub: its imports are mostly loader and memory functions (5 of 9)"}});
    out.push_back({"payload in data, entry point after the first code section",
                   [] {
                       TestImage i = plainImage();
                       i.sections[2].data = noiseBytes(0x6000, 73);
                       i.sections.push_back(makeSection(".stub", kCode, codeLikeBytes(0x400)));
                       // .data starts at 0x5000 and grows to 0x6000 bytes, so the pushed .stub
                       // lands at 0xB000 and the entry point 0x10 into it. Here .rdata and .data
                       // separate it from the first code section, which is what tells this row
                       // from the next.
                       return build(i, 0xB010);
                   },
                   "SUSPICIOUS",
                   2,
                   {"unpacking stub: the entry point lies in \".stub\", after the executable "
                    "section \".text\""}});
    out.push_back(
        {"compressed data, entry point in code right after the first code section "
         "(Delphi's .itext): no stub",
         [] {
             TestImage i = plainImage();
             // The payload has to go in before the insertion, which moves .data from index 2 to 3.
             // The inserted section takes address 0x4000, directly behind .text, so 0x4010 lies in
             // it; an entry point in code that adjoins the first code section is no sign of a
             // stub.
             i.sections[2].data = noiseBytes(0x6000, 73);
             i.sections.insert(i.sections.begin() + 1,
                               makeSection(".itext", kCode, codeLikeBytes(0x400)));
             return build(i, 0x4010);
         },
         "CLEAN",
         1,
         {"section \".data\" has entropy"}});
    out.push_back({"payload in code diluted 1:1 with zeros",
                   [] {
                       TestImage i = plainImage();
                       // Measured as a whole, the 0x8000 bytes would be pulled down by the zeros
                       // and the code at both ends. A window that lies inside the 12 KiB of noise
                       // does not see them, so padding must not lower the result.
                       i.sections[0].data =
                           concat({codeLikeBytes(0x1000), noiseBytes(0x3000, 79),
                                   std::vector<std::uint8_t>(0x3000, 0), codeLikeBytes(0x1000)});
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy 7.9"}});
    out.push_back({"payload in code after 96 filler sections",
                   [] {
                       TestImage i;
                       // A default TestImage already holds a section, which would shift the
                       // addresses counted on below.
                       i.sections.clear();
                       for (int k = 0; k < 96; ++k) {
                           i.sections.push_back(
                               makeSection(".rdata", kRdata, codeLikeBytes(0x200)));
                       }
                       i.sections.push_back(makeSection(".text", kCode, noiseBytes(0x3000, 83)));
                       i.imports = stubImports();
                       // Each filler of 0x200 bytes still takes 0x1000 of address space. From
                       // 0x1000, 96 of them end at 0x61000, where .text begins. The row fails if
                       // the check stops after some fixed number of sections before the 97th.
                       return build(i, 0x61010);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy 7.9"}});
    out.push_back({"a 12 KiB payload between the old sample blocks of a 16 MiB code section",
                   [] {
                       TestImage i = plainImage();
                       std::vector<std::uint8_t> text = codeLikeBytes(16 * 1024 * 1024);
                       const std::vector<std::uint8_t> payload = noiseBytes(0x3000, 89);
                       // The noise covers 12 KiB at 512 KiB into the section, less than a
                       // thousandth of it. A check that sampled blocks at intervals could step
                       // over it, so this row demands that the whole section be read.
                       std::copy(payload.begin(), payload.end(), text.begin() + 512 * 1024);
                       i.sections[0].data = std::move(text);
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy 7.9"}});
    out.push_back({"1023 bytes are too few to judge",
                   [] {
                       TestImage i = plainImage();
                       // Together with the next row this fixes the lower limit: 1023 bytes give no
                       // finding, 1024 do. Short samples cannot show high entropy reliably, since
                       // few bytes cannot fill 256 values evenly.
                       i.sections[0].data = noiseBytes(1023, 19);
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    // 1024 random bytes hit each value about four times, unevenly, and measure roughly 7.8 bits
    // instead of 7.9. The expected text therefore leaves out the figure.
    out.push_back({"1024 bytes are judged",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = noiseBytes(1024, 19);
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy"}});
    out.push_back({"a large section is judged throughout",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = noiseBytes(0x300000, 23);
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy 7.99 in the 16384 bytes"}});
    out.push_back({"150 byte values evenly, as dense code reaches: 7.23 bits are not compressed",
                   [] {
                       TestImage i = plainImage();
                       // 0x12C00 is 76,800, or 150 times 512, so each of the 150 values occurs 512
                       // times and the entropy is log2(150), about 7.23 bits. A threshold lowered
                       // to that level would flag dense machine code.
                       std::vector<std::uint8_t> dense(0x12C00);
                       for (std::size_t k = 0; k < dense.size(); ++k) {
                           dense[k] = static_cast<std::uint8_t>(k % 150);
                       }
                       i.sections[0].data = dense;
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    // 0x5010 is 0x10 into .data, which lacks the execute flag. An entry point outside executable
    // sections is worth two points without any compressed bytes.
    out.push_back({"entry point in data",
                   [] { return build(plainImage(), 0x5010); },
                   "SUSPICIOUS",
                   2,
                   {"entry point 0x5010 lies in section \".data\", which is not executable"}});
    // .text covers 0x1000 to 0x3FFF, so this is the last address still inside it. An end test that
    // is off by one would report .text's own last byte as outside.
    out.push_back({"entry point on the last byte of code",
                   [] { return build(plainImage(), 0x3FFF); },
                   "CLEAN",
                   0,
                   {}});
    // .text holds 0x200 bytes; the loader maps it from 0x1000 to 0x2000 (SectionAlignment
    // 0x1000), the rest zero-filled: an entry point there is in .text.
    out.push_back({"entry point in the zero-filled tail of code",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = codeLikeBytes(0x200);
                       return build(i, 0x1300);
                   },
                   "CLEAN",
                   0,
                   {}});
    // .text's raw data (0x1200 bytes) runs past its VirtualSize (0x100) over .rdata's
    // addresses: the loader maps .rdata at 0x2000, and the entry point lies there.
    out.push_back({"entry point in raw data past VirtualSize, where the next section is mapped",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0] = makeSection(".text", kCode, codeLikeBytes(0x1200), 0x100);
                       return build(i, 0x2010);
                   },
                   "SUSPICIOUS",
                   2,
                   {"entry point 0x2010 lies in section \".rdata\", which is not executable"}});
    out.push_back({"entry point in no section",
                   [] { return build(plainImage(), 0x90000); },
                   "SUSPICIOUS",
                   2,
                   {"entry point 0x90000 lies in no section"}});
    out.push_back({"loader-only imports",
                   [] {
                       TestImage i = plainImage();
                       // With no other import at all the table is as reduced as it gets. The
                       // reason lists the names in alphabetical order, not in the order given
                       // here.
                       i.imports = {{"KERNEL32.dll", {{"LoadLibraryA"}, {"GetProcAddress"}}}};
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"reduced to loader functions (GetProcAddress, LoadLibraryA) and 0 other "
                    "entries from 1 DLLs"}});
    out.push_back({"loader imports and two others are still reduced",
                   [] {
                       TestImage i = plainImage();
                       // Sleep and GetTickCount are the two others, the upper limit. The next row
                       // adds one more function and must drop from two points to none.
                       i.imports = {
                           {"KERNEL32.dll",
                            {{"LoadLibraryA"}, {"GetProcAddress"}, {"Sleep"}, {"GetTickCount"}}}};
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"and 2 other entries from 1 DLLs"}});
    out.push_back({"a third other import is an ordinary table",
                   [] {
                       TestImage i = plainImage();
                       i.imports = {{"KERNEL32.dll",
                                     {{"LoadLibraryA"},
                                      {"GetProcAddress"},
                                      {"Sleep"},
                                      {"GetTickCount"},
                                      {"GetCommandLineW"}}}};
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back(
        {"ordinals count as other entries",
         [] {
             TestImage i = plainImage();
             TestThunk byOrdinal;
             // An ordinal import has no name to look up, so it can only count as an other entry.
             // The three thunks are identical, yet each must count: collapsed into one, they would
             // leave one other entry, and the table would be taken for a reduced one.
             byOrdinal.byOrdinal = true;
             byOrdinal.ordinal = 17;
             i.imports = {
                 {"KERNEL32.dll",
                  {{"LoadLibraryA"}, {"GetProcAddress"}, byOrdinal, byOrdinal, byOrdinal}}};
             return build(i, kPlainEntry);
         },
         "CLEAN",
         0,
         {}});
    out.push_back({"a function finder without a library loader",
                   [] {
                       TestImage i = plainImage();
                       // Two imports are few, but without a LoadLibrary function the program
                       // cannot be fetching further DLLs this way. A short import table is no
                       // finding unless both parts of the loader pair are there.
                       i.imports = {{"KERNEL32.dll", {{"GetProcAddress"}, {"ExitProcess"}}}};
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"headers only: the names still show",
                   [] {
                       Bytes b = build(packedImage(), kPackedEntry);
                       // The cut leaves the headers and removes the bytes of the sections. Names
                       // come from the section table and still score, while entropy and imports
                       // have nothing to read and must add nothing, hence two points instead of
                       // six.
                       b.resize(kFirstRawOffset);
                       return b;
                   },
                   "SUSPICIOUS",
                   2,
                   {"packer section names: \"UPX0\", \"UPX1\""}});
    out.push_back({"headers only of a plain image",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       b.resize(kFirstRawOffset);
                       return b;
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"compressed code cut short is judged on what is there",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = noiseBytes(0x3000, 29);
                       Bytes b = build(i, kPlainEntry);
                       // The header still declares 0x3000 bytes, but 0x800 remain. These 2048
                       // bytes are above the minimum of 1024, so they are judged; the import table
                       // behind them is gone and gives no reason.
                       b.resize(kFirstRawOffset + 0x800);
                       return b;
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy"}});
    out.push_back({"section table cut in its second header",
                   [] {
                       Bytes b = build(packedImage(), kPackedEntry);
                       // A section header takes 40 bytes, so the first one is whole and the second
                       // half there. UPX0 ends at 0x20FFF and the entry point is 0x26F00, so with
                       // UPX1 unread it lies in no section: two points for the name and two for
                       // the entry point.
                       b.resize(sectionTableAt(b) + 40 + 20);
                       return b;
                   },
                   "SUSPICIOUS",
                   4,
                   {"packer section names: \"UPX0\"", "lies in no section"}});
    out.push_back({"cut inside the optional header",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       // Ten bytes include the magic but stop short of the entry point at offset
                       // 16. The magic alone must not make the image count as readable.
                       b.resize(optionalHeaderAt(b) + 10);
                       return b;
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image (the headers are cut short)"}});
    out.push_back({"cut inside the file header",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       // After the 4-byte signature this leaves 8 of the file header's 20 bytes,
                       // too few to learn the size of the optional header.
                       b.resize(ntAt(b) + 12);
                       return b;
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image (the headers are cut short)"}});
    out.push_back({"a ROM image's magic",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       // PE32 uses 0x10B and PE32+ 0x20B. The layout of the fields that follow
                       // depends on this value, so any third one must end the decoding, and the
                       // reason quotes it.
                       putLe16(b, optionalHeaderAt(b), 0x107);
                       return b;
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image (optional header magic 0x107)"}});
    out.push_back({"no section table",
                   [] {
                       TestImage i;
                       i.sections.clear();
                       return build(i, 0);
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image (no section table)"}});
    out.push_back({"no PE signature",
                   [] {
                       Bytes b = build(plainImage(), kPlainEntry);
                       // Spoils the first letter of the signature and leaves all else in place, so
                       // nothing but the signature test can turn the image down.
                       b[ntAt(b)] = 'X';
                       return b;
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image"}});
    out.push_back({"text, not a program",
                   [] {
                       // The text opens with the DOS magic but is 33 bytes long, and the offset of
                       // the PE header would be stored at byte 60. The reader must notice the
                       // missing bytes before using that offset.
                       const std::string text = "MZ but nothing else worth reading";
                       return Bytes(text.begin(), text.end());
                   },
                   "UNKNOWN",
                   0,
                   {"not a PE image"}});
    return out;
}

// The plain image with stub-like imports: loader and memory functions and three harmless ones,
// as a packed program keeps them. Alone it is CLEAN; with a payload anywhere it is SUSPICIOUS.
TestImage stubLikeImage() {
    TestImage image = plainImage();
    image.imports = stubImports();
    return image;
}

// `image` with a resource section appended (flags `flags`) that holds `blob` as one resource of
// type `type`, and data directory 2 pointing at it. The data entry's RVA sits at byte 72 of the
// section (root, type and name directories of one entry each come first).
Bytes withResourceSection(TestImage image,
                          std::uint32_t flags,
                          std::uint16_t type,
                          const std::vector<std::uint8_t>& blob,
                          std::uint32_t entry = kPlainEntry) {
    // Taken before the push, so it names the new section however many the image already has.
    const std::size_t index = image.sections.size();
    image.sections.push_back(makeSection(".rsrc", flags, {}));
    const std::uint32_t rva = sectionRvaOf(buildImage(image), index);
    image.sections[index].data = resourceSectionBytes(rva, type, {blob});
    Bytes out = build(image, entry);
    putLe32(out, dataDirectoryAt(out, 2), rva);
    putLe32(out, dataDirectoryAt(out, 2) + 4, 0x1000);
    return out;
}

// The file offset of section `index`'s raw data in a built image.
std::uint32_t rawDataOf(const Bytes& image, std::size_t index) {
    return le32(image, sectionTableAt(image) + static_cast<std::uint32_t>(index) * 40 + 20);
}

// `image` with `overlay` appended past its last section.
Bytes withOverlay(Bytes image, const std::vector<std::uint8_t>& overlay) {
    image.insert(image.end(), overlay.begin(), overlay.end());
    return image;
}

// The plain image's .text with `middle` between 8 KiB of code on each side, set off by a zero
// byte each side (the code-like bytes are letters that base64 text would run on into).
Bytes withinCode(const TestImage& base, const std::vector<std::uint8_t>& middle) {
    TestImage image = base;
    image.sections[0].data =
        concat({codeLikeBytes(0x2000), {0}, middle, {0}, codeLikeBytes(0x2000)});
    return build(image, kPlainEntry);
}

// Payloads placed where the resource exemption, the section table or the encoding used to hide
// them, each beside the same program without it (or with it where it is harmless).
std::vector<Case> placementCases() {
    std::vector<Case> out;
    // Each lambda captures this by copy, because the rows are returned and run after this function
    // has ended; a captured reference would dangle.
    const std::vector<std::uint8_t> payload = noiseBytes(0x6000, 101);
    out.push_back({"an icon in the resource section is exempt",
                   [payload] { return withResourceSection(plainImage(), kRdata, 3, payload); },
                   "CLEAN",
                   0,
                   {}});
    // The flags differ from the row before and nothing else does. A resource description must not
    // excuse bytes that the processor may execute, so the icon exemption gives way and the finding
    // counts as code.
    out.push_back({"the same resource in an executable section is code",
                   [payload] { return withResourceSection(plainImage(), kCode, 3, payload); },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".rsrc\" has entropy 7.9"}});
    out.push_back({"an icon beside stub imports is exempt",
                   [payload] { return withResourceSection(stubLikeImage(), kRdata, 3, payload); },
                   "CLEAN",
                   0,
                   {}});
    // Type 10 is raw data of the program's choosing, where icons are a known compressed format. It
    // is not exempt, and with stub imports the single point becomes two; the next row has the same
    // resource with ordinary imports and stays at one.
    out.push_back({"RCDATA beside stub imports is judged",
                   [payload] { return withResourceSection(stubLikeImage(), kRdata, 10, payload); },
                   "SUSPICIOUS",
                   2,
                   {"section \".rsrc\" has entropy 7.9"
                    "9 in the 16384 bytes at file offset 0x6000: compressed or encrypted data, and "
                    "the program looks like an unpacking stub: its imports"}});
    out.push_back({"RCDATA of an ordinary program is one point",
                   [payload] { return withResourceSection(plainImage(), kRdata, 10, payload); },
                   "CLEAN",
                   1,
                   {"section \".rsrc\" has entropy 7.9"}});
    out.push_back({"a type of the program's own id is judged",
                   [payload] { return withResourceSection(stubLikeImage(), kRdata, 256, payload); },
                   "SUSPICIOUS",
                   2,
                   {"section \".rsrc\" has entropy 7.9"}});
    out.push_back({"a named type is judged",
                   [payload] {
                       Bytes b = withResourceSection(stubLikeImage(), kRdata, 3, payload);
                       // The type entry's name: an offset to a string, top bit set.
                       putLe32(b, rawDataOf(b, 3) + 16, 0x80000000u | 0x40);
                       return b;
                   },
                   "SUSPICIOUS",
                   2,
                   {"section \".rsrc\" has entropy 7.9"}});
    out.push_back({"an icon entry pointing into another section exempts nothing there",
                   [payload] {
                       TestImage i = stubLikeImage();
                       i.sections[2].data = payload;  // .data at RVA 0x5000
                       Bytes b = withResourceSection(i, kRdata, 3, codeLikeBytes(0x200));
                       // Bytes 72 and 76 are the data entry's RVA and size. They now claim 0x5000
                       // to 0xAFFF, exactly the payload in .data. If a described range were exempt
                       // wherever it pointed, one forged icon entry would make this report CLEAN.
                       putLe32(b, rawDataOf(b, 3) + 72, 0x5000);
                       putLe32(b, rawDataOf(b, 3) + 76, 0x6000);
                       return b;
                   },
                   "SUSPICIOUS",
                   2,
                   {"section \".data\" has entropy 7.9"}});
    out.push_back({"no overlay beside stub imports",
                   [] { return build(stubLikeImage(), kPlainEntry); },
                   "CLEAN",
                   0,
                   {}});
    // The same image without the overlay is the row before, with no points. The bytes past the
    // last section are judged as data, so they need the stub imports to reach two points.
    out.push_back({"a compressed overlay beside stub imports",
                   [payload] { return withOverlay(build(stubLikeImage(), kPlainEntry), payload); },
                   "SUSPICIOUS",
                   2,
                   {"the overlay (past the last section) has entropy 7.9"
                    "9 in the 16384 bytes at file offset 0x618F: compressed or encrypted data, "
                    "and the program looks like an unpacking stub"}});
    out.push_back({"an installer: a compressed overlay beside ordinary imports",
                   [payload] { return withOverlay(build(plainImage(), kPlainEntry), payload); },
                   "CLEAN",
                   1,
                   {"the overlay (past the last section) has entropy 7.9"}});
    out.push_back({"the certificate table is no payload",
                   [payload] {
                       Bytes b = build(stubLikeImage(), kPlainEntry);
                       // Directory 4 differs from the others in holding a file offset instead of
                       // an RVA. The size of `b` is taken before the overlay is appended, so it is
                       // the offset at which the overlay will begin.
                       putLe32(b, dataDirectoryAt(b, 4), static_cast<std::uint32_t>(b.size()));
                       putLe32(b, dataDirectoryAt(b, 4) + 4,
                               static_cast<std::uint32_t>(payload.size()));
                       return withOverlay(b, payload);
                   },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"a payload behind the certificate table",
                   [payload] {
                       Bytes b = build(stubLikeImage(), kPlainEntry);
                       putLe32(b, dataDirectoryAt(b, 4), static_cast<std::uint32_t>(b.size()));
                       // The table claims the first 0x1000 of the 0x6000 appended bytes. The other
                       // 0x5000 must still be judged, so an image cannot shield its whole overlay
                       // with a small certificate entry.
                       putLe32(b, dataDirectoryAt(b, 4) + 4, 0x1000);
                       return withOverlay(b, payload);
                   },
                   "SUSPICIOUS",
                   2,
                   {"the overlay (past the last section) has entropy 7.9"}});
    // Base64 text uses 64 symbols and so cannot exceed about 6 bits per byte, which no entropy
    // window would flag. The text has to be decoded first: 8192 characters at four to every three
    // bytes give the 6144 bytes in the reason.
    out.push_back({"base64 of compressed bytes in code",
                   [] { return withinCode(plainImage(), base64Text(noiseBytes(0x1800, 103))); },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" holds base64 text of 8192 bytes at file "
                    "offset 0x2401 that decodes to 6144 bytes of entropy 7.9"}});
    // 8192 characters fill 107 lines of 76 and part of one more. The 107 two-byte line breaks add
    // 214, which gives the 8406 bytes of text; the breaks count in the length but not in the
    // decoded bytes.
    out.push_back({"base64 in lines of 76 characters",
                   [] { return withinCode(plainImage(), base64Text(noiseBytes(0x1800, 103), 76)); },
                   "SUSPICIOUS",
                   2,
                   {"holds base64 text of 8406 bytes at file offset 0x2401 that decodes to 6144 "
                    "bytes of entropy 7.9"}});
    // Hex digits carry 4 bits each, so 0x1000 bytes become 8192 characters. They are also valid
    // base64 characters, so the row also demands that the run be recognized as hex and decoded two
    // to one.
    out.push_back({"hex of compressed bytes in code",
                   [] { return withinCode(plainImage(), hexText(noiseBytes(0x1000, 107))); },
                   "SUSPICIOUS",
                   2,
                   {"holds hex text of 8192 bytes at file offset 0x2401 that decodes to 4096 "
                    "bytes"}});
    out.push_back({"base64 of code is not compressed",
                   [] { return withinCode(plainImage(), base64Text(codeLikeBytes(0x1800))); },
                   "CLEAN",
                   0,
                   {}});
    // The decoded table has each byte value equally often and reaches the full 8 bits. Entropy
    // alone would flag it, so the evenness test has to apply to decoded bytes as well as to raw
    // ones.
    out.push_back({"base64 of a table of every byte value is not compressed",
                   [] { return withinCode(plainImage(), base64Text(flatTableBytes(0x1800))); },
                   "CLEAN",
                   0,
                   {}});
    // 1023 bytes become 1364 characters, so the text itself is over 1024 bytes long. The minimum
    // must be applied to what it decodes to.
    out.push_back({"base64 that decodes to 1023 bytes is too short to judge",
                   [] { return withinCode(plainImage(), base64Text(noiseBytes(1023, 109))); },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"base64 in data beside stub imports",
                   [] {
                       TestImage i = stubLikeImage();
                       // Here the text fills .rdata from its first byte, with no separator, so its
                       // file offset is that of the section: 0x400 plus the 0x3000 bytes of .text.
                       // Encoded data follows the same rule as raw data and needs the stub imports
                       // for its second point.
                       i.sections[1].data = base64Text(noiseBytes(0x1800, 113));
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"section \".rdata\" holds base64 text of 8192 bytes at file offset 0x3400 "
                    "that decodes to 6144 bytes of entropy 7.9"}});
    return out;
}

// Compressed bytes against the tables that match them in entropy: every byte value equally
// often (a lookup table reaches 8.00 bits in 4 KiB) is far too even, and a lone random-looking
// window amid much code is a table, not a payload.
std::vector<Case> randomnessCases() {
    std::vector<Case> out;
    out.push_back({"a 4 KiB table of every byte value in code",
                   [] { return withinCode(plainImage(), flatTableBytes(0x1000)); },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"64 KiB of such tables in code",
                   [] { return withinCode(plainImage(), flatTableBytes(0x10000)); },
                   "CLEAN",
                   0,
                   {}});
    out.push_back({"64 KiB of such tables in data beside stub imports",
                   [] {
                       TestImage i = stubLikeImage();
                       // The even tables would be a finding of two points here if they were taken
                       // for compressed data, since the image is stub-like. The size rules out
                       // that they pass merely for being short.
                       i.sections[1].data = flatTableBytes(0x10000);
                       return build(i, kPlainEntry);
                   },
                   "CLEAN",
                   0,
                   {}});
    // A small program deflated is a few KiB: in code, where nothing else reaches the
    // threshold, one small window of random bytes is a payload's run.
    out.push_back({"4 KiB of random bytes amid 256 KiB of code",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = concat({codeLikeBytes(0x20000), noiseBytes(0x1000, 127),
                                                    codeLikeBytes(0x20000)});
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy"}});
    out.push_back({"8 KiB of random bytes amid 256 KiB of code",
                   [] {
                       TestImage i = plainImage();
                       i.sections[0].data = concat({codeLikeBytes(0x20000), noiseBytes(0x2000, 127),
                                                    codeLikeBytes(0x20000)});
                       return build(i, kPlainEntry);
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy 7.9"}});
    out.push_back({"random bytes right after a table count",
                   [] {
                       // The first random window follows directly on 16 KiB that are too even.
                       // Turning down the table must not end the search or discard the bytes
                       // behind it.
                       return withinCode(plainImage(),
                                         concat({flatTableBytes(0x4000), noiseBytes(0x4000, 131)}));
                   },
                   "SUSPICIOUS",
                   2,
                   {"executable section \".text\" has entropy 7.9"}});
    return out;
}

// Compares a whole report with a row. Reasons are matched in order and by substring, so a row can
// leave out figures that depend on the sample.
void expectReport(const PackerReport& report, const Case& c) {
    EXPECT_EQ(report.verdict, c.verdict);
    EXPECT_EQ(report.points, c.points);
    // The counts must agree before the loop indexes both lists. A failure leaves this function but
    // not the caller's loop, so the remaining rows still run, and the full report is printed to
    // show which reason is extra or lacking.
    ASSERT_EQ(report.reasons.size(), c.reasons.size()) << formatPackerReport(report);
    for (std::size_t i = 0; i < c.reasons.size(); ++i) {
        EXPECT_NE(report.reasons[i].find(c.reasons[i]), std::string::npos)
            << report.reasons[i] << " lacks " << c.reasons[i];
    }
}

}  // namespace

TEST(PackerCheck, Table) {
    for (const Case& c : cases()) {
        // The helper's assertions all fail at the same lines, so this trace is what tells which
        // row was running.
        SCOPED_TRACE(c.name);
        expectReport(check(c.image()), c);
    }
}

TEST(PackerCheck, PayloadPlacements) {
    for (const Case& c : placementCases()) {
        SCOPED_TRACE(c.name);
        expectReport(check(c.image()), c);
    }
}

TEST(PackerCheck, CompressedAgainstFlatTables) {
    for (const Case& c : randomnessCases()) {
        SCOPED_TRACE(c.name);
        expectReport(check(c.image()), c);
    }
}

TEST(PackerCheck, WholeReportText) {
    // Hand-written: the result line first, then reasons, points and the read-only line.
    EXPECT_EQ(formatPackerReport(check(build(plainImage(), 0x90000))),
              "Result: SUSPICIOUS\n"
              "Reason: entry point 0x90000 lies in no section\n"
              "Points: 2 (suspicious from 2)\n"
              "FILE_MODIFIED=NO\n");
    EXPECT_EQ(formatPackerReport(check(build(plainImage(), kPlainEntry))),
              "Result: CLEAN\nPoints: 0 (suspicious from 2)\nFILE_MODIFIED=NO\n");
    // An unreadable image gets no verdict to support with a score: the expected text has neither
    // the points line nor the FILE_MODIFIED line.
    Bytes b = build(plainImage(), kPlainEntry);
    b.resize(ntAt(b) + 12);
    EXPECT_EQ(formatPackerReport(check(b)),
              "Result: UNKNOWN\nReason: not a PE image (the headers are cut short)\n");
    // A section name with a line break and non-ASCII bytes stays on its line.
    TestImage odd = plainImage();
    odd.sections[0].name = std::string("X\nResult\xC3", 8);
    const std::string text = formatPackerReport(check(build(odd, 0x90000)));
    EXPECT_EQ(text.find("\nResult"), std::string::npos) << text;
}

TEST(PackerCheck, CountsThePlainImagesImports) {
    const Bytes image = build(plainImage(), kPlainEntry);
    PeLayout layout;
    // The import count works on the decoded layout, so a failure here must stop the test before
    // the layout is used.
    ASSERT_TRUE(decodePeLayout(image, layout));
    Imports imports;
    EXPECT_TRUE(countImports(layout, bufferReader(image), imports));
    EXPECT_EQ(imports.names.count("MessageBoxW"), 1u);
    // Nine names from KERNEL32.dll and one from USER32.dll. MessageBoxW is checked by name because
    // it comes from the second descriptor, which a walk that stopped after the first would miss.
    EXPECT_EQ(imports.names.size(), 10u);
}

TEST(WindowEntropy, HandWorkedValues) {
    // `offset` and `length` describe the window that gave the highest value, not the range that
    // was searched. They and `bits` are compared just for judged rows; the zeros in the others are
    // placeholders.
    struct Row {
        const char* name;
        Bytes data;
        std::vector<FileRange> exempt;
        bool judged;
        double bits;
        std::uint64_t offset;
        std::uint64_t length;
    };
    // 4096 bytes holding every value 16 times: log2(4096) - 256 * 16 * log2(16) / 4096 = 8.
    Bytes all(4096);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    Bytes two(2048);
    for (std::size_t i = 0; i < two.size(); ++i) {
        two[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0xCC);
    }
    // 64 KiB of zeros, the 4096 bytes above, 64 KiB of zeros: diluted 32:1 on the whole, the
    // 4 KiB window over them still sees exactly 8 bits.
    Bytes diluted(128 * 1024 + all.size(), 0);
    std::copy(all.begin(), all.end(), diluted.begin() + 64 * 1024);
    // Four 4 KiB blocks, block k holding the 64 values 64k..64k+63 evenly: a 4 KiB window spans
    // at most two blocks (at most 7 bits), the 16 KiB window holds every value 64 times (8 bits).
    Bytes spread(16 * 1024);
    for (std::size_t i = 0; i < spread.size(); ++i) {
        spread[i] = static_cast<std::uint8_t>((i / 4096) * 64 + i % 64);
    }
    Bytes zerosThenAll(4096 + all.size(), 0);
    std::copy(all.begin(), all.end(), zerosThenAll.begin() + 4096);
    // Ranges shorter than 4096 bytes are measured in one piece, so the two-value row expects a
    // length of 2048. In the last row, exempting 3100 of 4096 bytes leaves 996, below the minimum
    // of 1024, so it is not judged although the range itself is long enough.
    const Row rows[] = {
        {"every value equally often", all, {}, true, 8.0, 0, 4096},
        {"two values", two, {}, true, 1.0, 0, 2048},
        {"one value", Bytes(1024, 0x41), {}, true, 0.0, 0, 1024},
        {"too short", Bytes(1023, 0x41), {}, false, 0.0, 0, 0},
        {"the highest window counts", diluted, {}, true, 8.0, 64 * 1024, 4096},
        {"the large window", spread, {}, true, 8.0, 0, 16 * 1024},
        {"exempt bytes are left out", zerosThenAll, {{4096, 8192}}, true, 0.0, 0, 4096},
        {"too few bytes outside the exempt ones", all, {{0, 3100}}, false, 0.0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const WindowEntropy e = highestWindowEntropy(readerOver(row.data), row.data.size(), 0,
                                                     row.data.size(), row.exempt);
        ASSERT_EQ(e.judged, row.judged);
        if (row.judged) {
            // The values are sums of logarithms in floating point, so a small tolerance is
            // allowed; the positions must match exactly.
            EXPECT_NEAR(e.bits, row.bits, 1e-9);
            EXPECT_EQ(e.offset, row.offset);
            EXPECT_EQ(e.length, row.length);
        }
    }
    // A range reaching past the end of the file is clipped to it.
    EXPECT_NEAR(highestWindowEntropy(readerOver(all), all.size(), 2048, 1u << 30).bits, 8.0, 1e-9);
    EXPECT_FALSE(highestWindowEntropy(readerOver(all), all.size(), 4096, 4096).judged);
}

TEST(PackerCheck, ReadsEachByteOnce) {
    // A 16 MiB code section: the check reads every byte of it once, and little else.
    TestImage big = plainImage();
    big.sections[0].data = codeLikeBytes(16 * 1024 * 1024);
    const Bytes image = build(big, kPlainEntry);
    std::uint64_t bytesRead = 0;
    PackerReport report;
    ASSERT_TRUE(checkPacking(readerOver(image, &bytesRead), image.size(), report));
    EXPECT_EQ(report.verdict, "CLEAN");
    // Reading the section twice would add 16 MiB and overshoot the bound at once. The 256 KiB of
    // slack leaves room for headers, imports and the small sections to be read more than once.
    EXPECT_LT(bytesRead, image.size() + 256 * 1024);
}

TEST(PackerCheck, HostileCountsStayBounded) {
    // 65,535 declared sections, 200 of them in the file over one range of bytes, each claiming
    // 1 GiB of raw data: the overlapping raw data is read once, not once per section.
    TestImage many;
    many.sections.assign(200, makeSection(".text", kCode, codeLikeBytes(0x2000)));
    Bytes image = build(many, kPlainEntry);
    // The number of sections lies 6 bytes past the signature's start: 4 for the signature and 2
    // for the machine field.
    putLe16(image, ntAt(image) + 6, 0xFFFF);
    for (std::uint32_t i = 0; i < 200; ++i) {
        putLe32(image, sectionTableAt(image) + i * 40 + 16, 0x40000000);
        // Each section starts one byte later than the one before, so the ranges overlap almost
        // wholly without being equal. Skipping exact duplicates would not help; the ranges have to
        // be merged. Read per section, the file would be gone through about 200 times, far above
        // twice its size.
        putLe32(image, sectionTableAt(image) + i * 40 + 20, kFirstRawOffset + i);
    }
    std::uint64_t bytesRead = 0;
    PackerReport report;
    checkPacking(readerOver(image, &bytesRead), image.size(), report);
    EXPECT_LT(bytesRead, 2 * image.size() + 256 * 1024);
}

TEST(PackerCheck, HostileResourceTreeStaysBounded) {
    // A resource directory whose every entry points back at the root, 65,535 times over: each
    // directory is visited once.
    Bytes image = withResources({codeLikeBytes(0x100)});
    const std::uint32_t rsrcAt = le32(image, sectionTableAt(image) + 3 * 40 + 20);
    // Byte 14 of a resource directory header is the 16-bit number of entries with ids.
    putLe16(image, rsrcAt + 14, 0xFFFF);
    // Entries are 8 bytes each and start behind the 16-byte header. The second condition keeps the
    // writes inside the buffer, since the file may end before 65,535 entries are placed.
    for (std::uint32_t e = 0; e < 0xFFFF && rsrcAt + 16 + e * 8 + 8 <= image.size(); ++e) {
        // The top bit marks a subdirectory and the rest is its offset from the root, here 0, the
        // root itself. Without a record of visited directories, the walk would multiply by the
        // number of entries at every level.
        putLe32(image, rsrcAt + 16 + e * 8 + 4, 0x80000000u);
    }
    std::uint64_t bytesRead = 0;
    PackerReport report;
    ASSERT_TRUE(checkPacking(readerOver(image, &bytesRead), image.size(), report));
    EXPECT_EQ(report.verdict, "CLEAN");
    EXPECT_LT(bytesRead, 4 * image.size() + 1024 * 1024);
}

TEST(ResourceWalk, ReadsWhatTheLoaderMaps) {
    // One RT_RCDATA resource in ".rsrc": three directories of one entry each (24 bytes apiece),
    // the data entry at byte 72, the blob at byte 88 (0x58). The file holds the whole tree in both
    // rows; in the second the section's raw data ends after the root's 16-byte header, so the
    // loader maps zeros from there: the root's one entry reads as id 0 pointing at offset 0, the
    // root itself taken as a data entry of RVA 0 and size 0 (its first 8 bytes are zero).
    const std::vector<std::uint8_t> blob = codeLikeBytes(0x40);
    const Bytes whole = withResourceSection(TestImage{}, 0x40000040, 10, blob);
    // A default TestImage has one section, so the appended .rsrc is the second.
    const std::size_t rsrc = 1;
    const std::uint32_t root = sectionRvaOf(whole, rsrc);
    struct Case {
        const char* name;
        std::uint32_t sizeOfRawData;  // 0: as built
        ResourceData expected;
    };
    const Case cases[] = {
        {"the tree in the raw data",
         0,
         {false, 10, root + 0x58, static_cast<std::uint32_t>(blob.size())}},
        {"raw data ends after the root's header", 16, {false, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = whole;
        if (c.sizeOfRawData != 0) {
            // Changes SizeOfRawData in the section header and leaves the file's bytes alone. A
            // walk that went by file offset without heeding this size would still find the real
            // tree and report type 10, so the second row tells the two apart.
            putLe32(image, sectionTableAt(image) + static_cast<std::uint32_t>(rsrc) * 40 + 16,
                    c.sizeOfRawData);
        }
        PeLayout layout;
        ASSERT_TRUE(decodePeLayout(image, layout));
        std::uint32_t rootRva = 0;
        std::vector<ResourceData> found;
        ASSERT_TRUE(walkResources(layout, bufferReader(image), rootRva, found));
        EXPECT_EQ(rootRva, root);
        // Guards the accesses to found[0]. Both rows expect one entry, as the zeros past the raw
        // data still form an entry and do not end the walk.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].namedType, c.expected.namedType);
        EXPECT_EQ(found[0].type, c.expected.type);
        EXPECT_EQ(found[0].rva, c.expected.rva);
        EXPECT_EQ(found[0].size, c.expected.size);
    }
}

#if defined(KELV_PYTHON3) && defined(KELV_TRAVESK1_SCRIPT)
namespace {

// Binary mode keeps line endings as they are, so the comparison is byte for byte. A file that
// cannot be opened yields an empty string, which then fails against the expected report.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Travesk1Script, SameReportAsTheLibrary) {
    // The script road: Travesk1.py beside the native travesk1 must print exactly the report
    // that the library gives for the same file.
    const auto dir = std::filesystem::temp_directory_path() / "kelv_travesk1_script_test";
    std::filesystem::create_directories(dir);
    int index = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes image = c.image();
        // The running number gives each case its own file, so the output of one run cannot be
        // mistaken for that of another.
        const std::string file = (dir / ("case" + std::to_string(index++) + ".exe")).string();
        ASSERT_TRUE(writeImageFile(file, image));
        const std::string out = file + ".txt";
        const std::string command = std::string("\"") + KELV_PYTHON3 + "\" \"" +
                                    KELV_TRAVESK1_SCRIPT + "\" \"" + file + "\" > \"" + out + "\"";
        // The exit status must be 0 for SUSPICIOUS and UNKNOWN cases too: the verdict is told in
        // the text, and a non-zero status means that the script itself failed.
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(readText(out), formatPackerReport(check(image)));
    }
    // Reached when no assertion has stopped the test, so after a failed ASSERT the image and
    // output stay on disk for inspection. A later run copes with the existing directory and writes
    // over the files.
    std::filesystem::remove_all(dir);
}
#endif
