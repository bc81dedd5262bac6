#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "section_check.h"

// Property: accepted headers lie wholly inside the input at e_lfanew and are accepted from
// those bytes alone, the walk counts no more
// writable+executable sections than the declared count or than fit in the input, and the
// score stays within 0 to 3.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    const IMAGE_NT_HEADERS64* nt = nullptr;
    if (!getPEHeaders(image, nt)) {
        return 0;
    }
    const auto at =
        static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(nt) - image.data());
    if (at != le32(image, 0x3C) || !fitsIn(image, at, sizeof(IMAGE_NT_HEADERS64))) {
        std::abort();
    }
    const Bytes headersOnly(data, data + at + sizeof(IMAGE_NT_HEADERS64));
    const IMAGE_NT_HEADERS64* again = nullptr;
    if (!getPEHeaders(headersOnly, again)) {
        std::abort();
    }
    const SectionFacts facts = checkSections(image, nt);
    if (facts.writableExecutable > facts.NumberOfSections || facts.writableExecutable > size / 40) {
        std::abort();
    }
    const int score = indicatorScore(facts);
    if (score < 0 || score > 3) {
        std::abort();
    }
    return 0;
}
