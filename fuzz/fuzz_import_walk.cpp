// libFuzzer target over the header checks, RVA translation and the import walk. Besides the
// sanitizers it checks what the callers rely on: the NT headers lie inside the buffer with room
// for all of them, every translated offset is below the buffer size, a name set only grows, and
// dorsik's bounded walk keeps exactly the capability names that the full walk collects.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>

#include "cleaner_verdict.h"
#include "import_walk.h"
#include "pe_image.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    const pe::IMAGE_NT_HEADERS64* nt = nullptr;
    const bool valid = getNTHeaders(image, nt);
    PeLayout layout;
    decodePeLayout(image, layout);
    check(valid == getNTHeaders(layout));
    if (!valid) {
        return 0;
    }
    const auto at =
        static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(nt) - image.data());
    check(at == layout.ntOffset);
    check(at + sizeof(pe::IMAGE_NT_HEADERS64) <= image.size());

    // RVAs the file itself names (the data directories and the section starts) and a few
    // around the boundaries.
    std::set<std::uint32_t> rvas = {0, 1, 0x3FF, 0x400, 0x1000, 0xFFFFFFFF};
    for (std::size_t i = at; i + 4 <= image.size() && i < at + 1024; i += 4) {
        const std::uint32_t value = le32(image, i);
        rvas.insert({value, value - 1, value + 1});
    }
    for (std::uint32_t rva : rvas) {
        std::uint32_t offset = 0;
        if (rvaToOffset(layout, rva, offset)) {
            check(rva != 0);
            check(offset < image.size());
        }
    }
    // The wrapper over the pointer decodes the headers again on each call, so it is asked only
    // about the import directory and the first section: both for a file of up to 4 KiB, one of
    // the two (picked by the last byte) for a longer one.
    pe::IMAGE_DATA_DIRECTORY imports{};
    dataDirectory(layout, pe::kImportDirectory, imports);
    const std::uint32_t asked[] = {
        imports.VirtualAddress, layout.sections.empty() ? 0u : layout.sections[0].VirtualAddress};
    const std::size_t first = data[size - 1] % 2;
    const std::size_t count = size <= 4096 ? 2 : 1;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t rva = asked[(first + k) % 2];
        std::uint32_t offset = 0;
        std::uint32_t again = 0;
        const bool wrapped = rvaToOffset(nt, image, rva, again);
        check(wrapped == rvaToOffset(layout, rva, offset));
        check(!wrapped || again == offset);
    }

    std::set<std::string> names = {"\x01seed"};
    const bool found = analyzeImports(image, nt, names);
    check(names.count("\x01seed") == 1);
    if (!found) {
        check(names.size() == 1);
    }
    for (const std::string& name : names) {
        check(name.size() <= kMaxImportNameLength);
        check(name.find('\0') == std::string::npos);
    }

    std::set<std::string> wanted;
    const ImportWalk walk = findImports(bufferReader(image), layout, capabilityNames(), wanted);
    check((walk != ImportWalk::NoTable) == found);
    std::set<std::string> expected;
    std::set_intersection(names.begin(), names.end(), capabilityNames().begin(),
                          capabilityNames().end(), std::inserter(expected, expected.end()));
    check(wanted == expected);
    return 0;
}
