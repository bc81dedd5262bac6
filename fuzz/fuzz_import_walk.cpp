// libFuzzer target over the header checks, RVA translation and the import walk. Besides the
// sanitizers it checks what the callers rely on: the NT headers lie inside the buffer with room
// for all of them, every translated offset is below the buffer size, and a name set only grows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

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
    const IMAGE_NT_HEADERS64* nt = nullptr;
    if (!getNTHeaders(image, nt)) {
        return 0;
    }
    const auto at =
        static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(nt) - image.data());
    check(at + sizeof(IMAGE_NT_HEADERS64) <= image.size());

    // RVAs the file itself names (the data directories and the section starts) and a few
    // around the boundaries.
    std::set<std::uint32_t> rvas = {0, 1, 0x3FF, 0x400, 0x1000, 0xFFFFFFFF};
    for (std::size_t i = at; i + 4 <= image.size() && i < at + 1024; i += 4) {
        const std::uint32_t value = le32(image, i);
        rvas.insert(value);
        rvas.insert(value - 1);
        rvas.insert(value + 1);
    }
    for (std::uint32_t rva : rvas) {
        std::uint32_t offset = 0;
        if (rvaToOffset(nt, image, rva, offset)) {
            check(rva != 0);
            check(offset < image.size());
        }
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
    return 0;
}
