// libFuzzer target over the PE layout reader. Properties: the logarithmic RVA translation
// answers exactly as the plain table walk of the same loader rules, every translated offset lies
// inside the file, the decoded section headers lie wholly inside the file, and decoding through
// a reader that delivers the file in pieces gives the same layout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pe_layout.h"
#include "pe_reference.h"

namespace {

// Section headers the reference walk may visit per input: 16 headers times the most RVAs an
// input asks about (32 sections' 15 edges and the NT headers' 66 words, 7 fixed ones).
constexpr std::size_t kWalkBudget = 16 * (32 * 15 + 66 + 7);

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool sameSections(const PeLayout& a, const PeLayout& b) {
    if (a.sections.size() != b.sections.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
        const PeSection& x = a.sections[i];
        const PeSection& y = b.sections[i];
        if (std::memcmp(x.Name, y.Name, sizeof x.Name) != 0 || x.VirtualSize != y.VirtualSize ||
            x.VirtualAddress != y.VirtualAddress || x.SizeOfRawData != y.SizeOfRawData ||
            x.PointerToRawData != y.PointerToRawData || x.Characteristics != y.Characteristics) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    PeLayout layout;
    const bool decoded = decodePeLayout(image, layout);
    check(decoded == layout.signature);
    check(layout.fileSize == size);
    if (!decoded) {
        return 0;
    }
    check(layout.sections.size() <= layout.NumberOfSections);
    check(layout.sections.empty() ||
          layout.sectionTableOffset + layout.sections.size() * sizeof(pe::IMAGE_SECTION_HEADER) <=
              size);
    check(layout.nt.size() <= sizeof(pe::IMAGE_NT_HEADERS64));

    // The same file through a reader that hands out at most 7 bytes per call, as a short
    // read from a file would: the reader asks again until it has what it needs or the file ends.
    const ReadAt pieces = [&image](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        std::size_t done = 0;
        while (done < count && offset + done < image.size()) {
            const std::size_t n =
                std::min<std::size_t>({std::size_t{7}, count - done,
                                       static_cast<std::size_t>(image.size() - offset - done)});
            std::memcpy(out + done, image.data() + offset + done, n);
            done += n;
        }
        return done;
    };
    PeLayout again;
    check(decodePeLayout(pieces, size, again));
    check(again.ntOffset == layout.ntOffset && again.magic == layout.magic &&
          again.NumberOfSections == layout.NumberOfSections && again.nt == layout.nt &&
          sameSections(again, layout));

    // The boundaries and their neighbours of up to 32 sections spread over the table (the
    // reference walk is linear in the table), the values the NT headers hold, and the edges of
    // the RVA space.
    std::vector<std::uint32_t> rvas = {0, 1, 0x3FF, 0x400, 0x1000, 0x7FFFFFFF, 0xFFFFFFFF};
    const std::size_t step = layout.sections.size() / 32 + 1;
    for (std::size_t i = 0; i < layout.sections.size(); i += step) {
        const PeSection& s = layout.sections[i];
        // The loader's bounds too: the range rounded up to SectionAlignment, the raw data's end
        // from the pointer rounded down to 0x200.
        const std::uint32_t a = layout.SectionAlignment;
        const std::uint32_t size = s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData;
        const auto rounded =
            static_cast<std::uint32_t>(a > 1 ? (std::uint64_t{size} + a - 1) / a * a : size);
        for (std::uint32_t edge :
             {s.VirtualAddress, s.VirtualAddress + s.VirtualSize,
              s.VirtualAddress + s.SizeOfRawData, s.VirtualAddress + rounded,
              s.VirtualAddress + s.SizeOfRawData + (s.PointerToRawData & 0x1FFu)}) {
            rvas.insert(rvas.end(), {edge - 1, edge, edge + 1});
        }
    }
    for (std::size_t i = 0; i + 4 <= layout.nt.size(); i += 4) {
        rvas.push_back(le32(layout.nt, i));
    }
    // The reference walk is linear in the table: each input compares it on as many of its
    // RVAs, spread over the list, as kWalkBudget header visits allow (every one for a table of up
    // to 16 headers); every translation is still checked to lie inside the file.
    const std::size_t walks =
        std::max<std::size_t>(1, kWalkBudget / std::max<std::size_t>(1, layout.sections.size()));
    const std::size_t every = rvas.size() / walks + 1;
    for (std::size_t i = 0; i < rvas.size(); ++i) {
        const std::uint32_t rva = rvas[i];
        std::uint32_t fast = 0;
        const bool fastOk = rvaToOffset(layout, rva, fast);
        if (i % every == 0) {
            std::uint32_t walked = 0;
            check(fastOk == rvaToOffsetByWalk(layout, rva, walked));
            check(!fastOk || fast == walked);
        }
        if (fastOk) {
            check(rva != 0);
            check(fast < size);
        }
    }
    return 0;
}
