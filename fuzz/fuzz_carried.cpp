// libFuzzer target over the reading of carried programs: the resource walk and the overlay of
// the input as a program, each piece tried as a plain, XORed, compressed or base64 image, and
// the import walk of what it decodes to. Besides the sanitizers it checks the bounds callers
// rely on: at most kMaxCarriedPrograms programs, each handing back only wanted names and no more
// of them than it imports; base64 decoding never passes its limit nor 3 bytes per 4 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "carried_programs.h"
#include "pe_reference.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool wanted(const std::string& name) {
    return !name.empty() && (name[0] == 'T' || name[0] == 'C' || name[0] == 'D');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    PeLayout layout;
    if (decodePeLayout(image, layout)) {
        const ReadAt read = [&image](std::uint64_t offset, std::uint8_t* out,
                                     std::size_t count) -> std::size_t {
            if (offset >= image.size()) {
                return 0;
            }
            const std::size_t n =
                std::min<std::size_t>(count, image.size() - static_cast<std::size_t>(offset));
            std::copy(image.begin() + static_cast<std::ptrdiff_t>(offset),
                      image.begin() + static_cast<std::ptrdiff_t>(offset + n), out);
            return n;
        };
        const std::vector<CarriedImage> found = findCarriedPrograms(layout, read, wanted);
        check(found.size() <= kMaxCarriedPrograms);
        for (const CarriedImage& carried : found) {
            check(carried.names.size() <= carried.importCount);
            for (const std::string& name : carried.names) {
                check(wanted(name));
            }
        }
    }
    const std::size_t limit = size % 97;
    const Bytes decoded = decodeBase64(image, limit);
    check(decoded.size() <= limit && decoded.size() <= size / 4 * 3 + 2);
    return 0;
}
