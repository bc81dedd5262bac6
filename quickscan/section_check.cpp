#include "section_check.h"

#include <cstddef>

#include "pe_signature.h"

namespace {

constexpr std::uint64_t kNtHeadersSize = sizeof(IMAGE_NT_HEADERS64);
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint16_t kMagicPe32 = 0x10B;
// Offsets inside the NT headers and the optional header.
constexpr std::size_t kNumberOfSectionsAt = 6;
constexpr std::size_t kSizeOfOptionalHeaderAt = 20;
constexpr std::size_t kCharacteristicsAt = 22;
constexpr std::size_t kOptionalHeaderAt = 24;
// The debug entry is data directory 6; the directories start at optional-header offset 96 in
// PE32 and 112 in PE32+, because PE32+ widens five fields before them to 64 bits.
constexpr std::size_t kDebugEntryPe32 = 96 + 6 * 8;
constexpr std::size_t kDebugEntryPe32Plus = 112 + 6 * 8;
constexpr std::size_t kSectionCharacteristicsAt = 36;

}  // namespace

bool getPEHeaders(const Bytes& image, const IMAGE_NT_HEADERS64*& nt) {
    std::size_t base = 0;
    if (!locateNtHeaders(image, kNtHeadersSize, base)) {
        return false;
    }
    nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + base);
    return true;
}

bool isExecutableWritable(std::uint32_t characteristics) {
    constexpr std::uint32_t kBoth = IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_WRITE;
    return (characteristics & kBoth) == kBoth;
}

SectionFacts checkSections(const Bytes& image, const IMAGE_NT_HEADERS64* nt) {
    // getPEHeaders proved the 264 bytes from here, which hold every header field read below.
    const auto base =
        static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(nt) - image.data());
    SectionFacts facts;
    facts.NumberOfSections = le16(image, base + kNumberOfSectionsAt);
    facts.dll = (le16(image, base + kCharacteristicsAt) & IMAGE_FILE_DLL) != 0;

    const std::size_t optional = base + kOptionalHeaderAt;
    const bool pe32 = le16(image, optional) == kMagicPe32;
    facts.debugDirectory =
        le32(image, optional + (pe32 ? kDebugEntryPe32 : kDebugEntryPe32Plus)) != 0;

    // The table starts right after the optional header's declared size, even when that size
    // is too small and the table overlaps the optional header. The header test does not cover
    // it: a count of up to 65,535 may run past the end of the file, and headers from there on
    // are not counted.
    std::uint64_t header = std::uint64_t{optional} + le16(image, base + kSizeOfOptionalHeaderAt);
    for (std::uint32_t s = 0; s < facts.NumberOfSections; ++s, header += kSectionHeaderSize) {
        if (!fitsIn(image, header, kSectionHeaderSize)) {
            break;  // every later header lies further on
        }
        const auto at = static_cast<std::size_t>(header);
        if (isExecutableWritable(le32(image, at + kSectionCharacteristicsAt))) {
            ++facts.writableExecutable;
        }
    }
    return facts;
}

int indicatorScore(const SectionFacts& facts) {
    int score = 0;
    if (facts.writableExecutable >= 1) {
        score = 2;
    }
    if (facts.NumberOfSections == 0 || facts.NumberOfSections > 30) {
        score += 1;
    }
    return score;
}
