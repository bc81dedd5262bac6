#include "api_strings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "file_stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The AVX2 screen is compiled for its own function only and taken where the processor has it.
#include <immintrin.h>
#define KELV_WIDE_SCREEN 1
#endif

#include "lower_string.h"

namespace {

// The PE signature and IMAGE_FILE_HEADER: all of the NT headers the signature test asks for.
constexpr std::size_t kSignatureAndFileHeader = offsetof(pe::IMAGE_NT_HEADERS64, OptionalHeader);

constexpr std::size_t longestName() {
    std::size_t longest = 0;
    for (const char* name : kIndicatorNames) {
        longest = std::max(longest, std::char_traits<char>::length(name));
    }
    return longest;
}
static_assert(longestName() == kLongestIndicator,
              "the carried bytes must hold any name but one byte");

bool matchesAt(const std::uint8_t* at, const std::string& pattern) {
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        if (asciiLower(at[j]) != static_cast<std::uint8_t>(pattern[j])) {
            return false;
        }
    }
    return true;
}

// The bit to ignore when testing buffer bytes against the lower-cased pattern byte `p`: with
// that bit forced on, a byte equals `p` exactly when it lower-cases to `p`. Only A-Z lower-case,
// and each differs from its small letter in bit 0x20 alone, so a letter gets 0x20 and every
// other byte gets 0.
constexpr std::uint8_t foldFor(std::uint8_t p) {
    return isAsciiLetter(p) ? std::uint8_t{0x20} : std::uint8_t{0x00};
}

#if defined(__SSE2__)

// Sixteen start offsets at once: a lane is set when the buffer holds the pattern's first byte
// at that start and its last byte n - 1 further on, both in either letter case.
struct Anchors {
    __m128i firstFold, firstWant, lastFold, lastWant;
    std::size_t lastAt;

    Anchors(std::uint8_t first,
            std::uint8_t fold0,
            std::uint8_t last,
            std::uint8_t foldN,
            std::size_t n)
        : firstFold(_mm_set1_epi8(static_cast<char>(fold0))),
          firstWant(_mm_set1_epi8(static_cast<char>(first))),
          lastFold(_mm_set1_epi8(static_cast<char>(foldN))),
          lastWant(_mm_set1_epi8(static_cast<char>(last))),
          lastAt(n - 1) {}

    __m128i lanes(const std::uint8_t* start) const {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + lastAt));
        return _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, firstFold), firstWant),
                             _mm_cmpeq_epi8(_mm_or_si128(tail, lastFold), lastWant));
    }

    // True when one of the 64 starts from `start` on may hold the pattern.
    bool mayMatch64(const std::uint8_t* start) const {
        const __m128i any = _mm_or_si128(_mm_or_si128(lanes(start), lanes(start + 16)),
                                         _mm_or_si128(lanes(start + 32), lanes(start + 48)));
        return _mm_movemask_epi8(any) != 0;
    }

    bool mayMatchSmall(const std::uint8_t* start) const {
        return _mm_movemask_epi8(lanes(start)) != 0;
    }
};

constexpr std::size_t kSmallBlock = 16;

#else

std::uint64_t load64(const std::uint8_t* at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint64_t everyByte(std::uint8_t b) {
    return 0x0101010101010101ull * b;
}

// The top bit of each byte of `v` that is zero, and nothing else: no carry crosses a byte,
// so the answer is exact in every byte and independent of the host's byte order.
std::uint64_t zeroBytes(std::uint64_t v) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// Eight start offsets per 64-bit word: a byte lane is marked when the buffer holds the
// pattern's first byte at that start and its last byte n - 1 further on, in either case.
struct Anchors {
    std::uint64_t firstFold, firstWant, lastFold, lastWant;
    std::size_t lastAt;

    Anchors(std::uint8_t first,
            std::uint8_t fold0,
            std::uint8_t last,
            std::uint8_t foldN,
            std::size_t n)
        : firstFold(everyByte(fold0)),
          firstWant(everyByte(first)),
          lastFold(everyByte(foldN)),
          lastWant(everyByte(last)),
          lastAt(n - 1) {}

    std::uint64_t lanes(const std::uint8_t* start) const {
        return zeroBytes((load64(start) | firstFold) ^ firstWant) &
               zeroBytes((load64(start + lastAt) | lastFold) ^ lastWant);
    }

    // True when one of the 64 starts from `start` on may hold the pattern.
    bool mayMatch64(const std::uint8_t* start) const {
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < 64; k += 8) {
            any |= lanes(start + k);
        }
        return any != 0;
    }

    bool mayMatchSmall(const std::uint8_t* start) const {
        return lanes(start) != 0;
    }
};

constexpr std::size_t kSmallBlock = 8;

#endif

bool searchFrom(const std::uint8_t* data,
                std::size_t starts,
                const std::string& pattern,
                std::size_t i) {
    for (; i < starts; ++i) {
        if (matchesAt(data + i, pattern)) {
            return true;
        }
    }
    return false;
}

#if defined(KELV_WIDE_SCREEN)

bool gWideScreenAllowed = true;

bool wideScreenAvailable() {
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available && gWideScreenAllowed;
}

// The same screen as Anchors::mayMatch64, thirty-two start offsets per AVX2 register: blocks of
// 64 starts from `i` on while a whole block remains; `i` ends at the first start not screened.
__attribute__((target("avx2"))) bool screenWide(const std::uint8_t* data,
                                                std::size_t starts,
                                                const std::string& pattern,
                                                const std::uint8_t anchor[4],
                                                std::size_t& i) {
    const std::size_t lastAt = pattern.size() - 1;
    const __m256i firstWant = _mm256_set1_epi8(static_cast<char>(anchor[0]));
    const __m256i firstFold = _mm256_set1_epi8(static_cast<char>(anchor[1]));
    const __m256i lastWant = _mm256_set1_epi8(static_cast<char>(anchor[2]));
    const __m256i lastFold = _mm256_set1_epi8(static_cast<char>(anchor[3]));
    for (; starts - i >= 64; i += 64) {
        const std::uint8_t* at = data + i;
        const __m256i head0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i head1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
        const __m256i tail0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + lastAt));
        const __m256i tail1 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 + lastAt));
        const __m256i lanes0 =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head0, firstFold), firstWant),
                             _mm256_cmpeq_epi8(_mm256_or_si256(tail0, lastFold), lastWant));
        const __m256i lanes1 =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head1, firstFold), firstWant),
                             _mm256_cmpeq_epi8(_mm256_or_si256(tail1, lastFold), lastWant));
        if (_mm256_movemask_epi8(_mm256_or_si256(lanes0, lanes1)) != 0 &&
            searchFrom(data, i + 64, pattern, i)) {
            return true;
        }
    }
    return false;
}

#endif

// A search text prepared once: lower-cased, with the bits to ignore in its first and last byte
// for the block screen.
struct Pattern {
    std::string lowered;
    std::uint8_t first = 0;
    std::uint8_t last = 0;
    std::uint8_t firstFold = 0;
    std::uint8_t lastFold = 0;
};

Pattern preparePattern(const std::string& text) {
    Pattern p;
    p.lowered = lowerString(text);
    if (!p.lowered.empty()) {
        p.first = static_cast<std::uint8_t>(p.lowered.front());
        p.last = static_cast<std::uint8_t>(p.lowered.back());
        p.firstFold = foldFor(p.first);
        p.lastFold = foldFor(p.last);
    }
    return p;
}

// The case-insensitive search of `p` in the `size` bytes at `data`.
bool findPattern(const std::uint8_t* data, std::size_t size, const Pattern& p) {
    const std::string& pattern = p.lowered;
    const std::size_t n = pattern.size();
    if (n == 0 || size < n) {
        return false;
    }
    const std::size_t starts = size - n + 1;
    const Anchors anchors(p.first, p.firstFold, p.last, p.lastFold, n);

    // Blocks of starts are screened by their first and last pattern bytes; only a block with a
    // marked start is compared in full, start by start, one byte at a time. The starts are
    // still tried in ascending order, so the scan ends at the first occurrence as the plain
    // loop would. A block of k starts from i reads up to byte i + k - 1 + n - 1, so it needs
    // i + k <= starts.
    std::size_t i = 0;
#if defined(KELV_WIDE_SCREEN)
    if (wideScreenAvailable()) {
        const std::uint8_t anchor[4] = {p.first, p.firstFold, p.last, p.lastFold};
        if (screenWide(data, starts, pattern, anchor, i)) {
            return true;
        }
    }
#endif
    while (starts - i >= 64) {
        if (anchors.mayMatch64(data + i) && searchFrom(data, i + 64, pattern, i)) {
            return true;
        }
        i += 64;
    }
    while (starts - i >= kSmallBlock) {
        if (anchors.mayMatchSmall(data + i) && searchFrom(data, i + kSmallBlock, pattern, i)) {
            return true;
        }
        i += kSmallBlock;
    }
    return searchFrom(data, starts, pattern, i);
}

}  // namespace

void allowWideScreen(bool allowed) {
#if defined(KELV_WIDE_SCREEN)
    gWideScreenAllowed = allowed;
#else
    (void)allowed;
#endif
}

bool validPE(const PeLayout& layout) {
    return hasNtHeaders(layout, kSignatureAndFileHeader);
}

bool containsText(ByteView image, const std::string& text) {
    if (text.empty()) {
        return false;
    }
    return findPattern(image.data(), image.size(), preparePattern(text));
}

int countIndicatorsInStream(const ReadNext& next, std::size_t chunkSize) {
    std::array<Pattern, kIndicatorNames.size()> patterns;
    std::array<bool, kIndicatorNames.size()> found{};
    for (std::size_t k = 0; k < kIndicatorNames.size(); ++k) {
        patterns[k] = preparePattern(kIndicatorNames[k]);
    }
    constexpr std::size_t kKeep = kLongestIndicator - 1;
    if (chunkSize == 0) {
        chunkSize = 1;
    }
    // The window: up to kKeep bytes carried over from the chunks before, then one chunk.
    Bytes window(kKeep + chunkSize);
    std::size_t carried = 0;
    int count = 0;
    for (;;) {
        std::size_t got = 0;
        while (got < chunkSize) {
            const std::size_t n = next(window.data() + carried + got, chunkSize - got);
            if (n == 0) {
                break;
            }
            got += n;
        }
        if (got == 0) {
            break;
        }
        const std::size_t filled = carried + got;
        for (std::size_t k = 0; k < patterns.size(); ++k) {
            if (!found[k] && findPattern(window.data(), filled, patterns[k])) {
                found[k] = true;
                ++count;
            }
        }
        if (count == static_cast<int>(patterns.size()) || got < chunkSize) {
            break;  // every name seen, or the end of the stream
        }
        // Any occurrence that ends in a later chunk starts at most kKeep bytes before it.
        carried = std::min(kKeep, filled);
        std::memmove(window.data(), window.data() + filled - carried, carried);
    }
    return count;
}

std::optional<int> countIndicators(const EvidenceSource& source) {
    if (!readsWhole(source) || !validPE(source.layout)) {
        return std::nullopt;
    }
    // Only the stretches the file stores are read: a hole (an unallocated range of a sparse
    // file) reads as zeros, and a name holds no zero byte, so a hole holds no name and ends any
    // name begun before it. One zero byte stands in for each hole, which keeps a name from being
    // pieced together across it, and the scan costs the bytes on disk, not the declared size.
    const std::uint64_t size = source.file.size;
    std::uint64_t position = 0;
    std::uint64_t storedEnd = 0;
    const int count = countIndicatorsInStream(
        [&](std::uint8_t* out, std::size_t room) -> std::size_t {
            if (position >= storedEnd) {
                std::uint64_t start = position;
                storedEnd = size;
                if (source.stored && !source.stored(position, start, storedEnd)) {
                    start = storedEnd = size;
                }
                if (start > position) {
                    position = start;
                    out[0] = 0;
                    return 1;
                }
            }
            const std::size_t got = source.read(
                position, out,
                static_cast<std::size_t>(std::min<std::uint64_t>(room, storedEnd - position)));
            position += got;
            return got;
        },
        kScanChunkSize);
    // A file that could not be read through gives no count to trust.
    if (!readsWhole(source)) {
        return std::nullopt;
    }
    return count;
}

FileIndicators countIndicatorsInFile(const std::string& path, int& count) {
    EvidenceSource source;
    if (!openEvidenceSource(path, source) || !readsWhole(source)) {
        return FileIndicators::Unreadable;
    }
    if (!validPE(source.layout)) {
        return FileIndicators::NotPe;
    }
    const std::optional<int> counted = countIndicators(source);
    if (!counted) {
        return FileIndicators::Unreadable;
    }
    count = *counted;
    return FileIndicators::Counted;
}
