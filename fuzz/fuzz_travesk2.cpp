#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api_strings.h"
#include "naive_search.h"
#include "tool_reference.h"

// The whole input is the file; its first bytes also serve as a search text of 1 to 8 bytes.
// Properties: the fast search answers exactly as the plain byte-by-byte loop, for the seven
// names and for the text taken from the input; validPE never reads past its 24-byte span; and
// the streamed count, read in chunks of 1 to 40 bytes (longer ones for inputs over 1 KiB) handed
// out in pieces of 1 to 16 bytes so that names fall across the seams, equals the plain count
// over the whole buffer. Inputs of odd length take the search's screen for processors without
// AVX2.
namespace {

constexpr std::size_t kSmallInput = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    // The AVX2 screen where the processor has it, or the one for processors without it.
    allowWideScreen(size % 2 == 0);
    const bool valid = validPE(image);
    if (valid) {
        // The first max(64, e_lfanew + 24) bytes alone give the same answer.
        const std::size_t end = std::max<std::size_t>(64, std::size_t{le32(image, 0x3C)} + 24);
        if (end > size || !validPE(Bytes(data, data + end))) {
            std::abort();
        }
    }
    int count = 0;
    for (const char* name : kIndicatorNames) {
        const bool found = containsText(image, name);
        if (found != naiveContainsText(image, name)) {
            std::abort();
        }
        count += found ? 1 : 0;
    }
    if (countIndicators(image) != count) {
        std::abort();
    }
    // Inputs of up to 1 KiB are streamed in chunks of 1 to 40 bytes; longer ones in chunks
    // that many bytes longer than a 64th of the input, so that a long input costs a bounded
    // number of passes over the window and the fuzzer keeps its speed.
    std::size_t chunk = size > 0 ? 1 + data[size - 1] % 40 : 1;
    if (size > kSmallInput) {
        chunk += size / 64;
    }
    const std::size_t piece = size > 1 ? 1 + data[size - 2] % 16 : 1;
    std::size_t at = 0;
    const ReadNext next = [&](std::uint8_t* out, std::size_t want) {
        const std::size_t n = std::min({want, piece, size - at});
        std::copy(data + at, data + at + n, out);
        at += n;
        return n;
    };
    if (countIndicatorsInStream(next, chunk) != count) {
        std::abort();
    }
    if (size > 0) {
        const std::size_t length = 1 + data[0] % 8;
        if (size > length) {
            const std::string text(reinterpret_cast<const char*>(data + 1), length);
            if (containsText(image, text) != naiveContainsText(image, text)) {
                std::abort();
            }
        }
    }
    return 0;
}
