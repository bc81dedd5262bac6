#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "section_check.h"
#include "tool_reference.h"

namespace {

// The check written out plainly over the whole buffer: the reference the reader-based check
// must agree with.
bool plainCheck(ByteView image, SectionFacts& facts) {
    if (image.size() < sizeof(pe::IMAGE_DOS_HEADER) ||
        le16(image, offsetof(pe::IMAGE_DOS_HEADER, e_magic)) != pe::kDosSignature) {
        return false;
    }
    const auto lfanew =
        static_cast<std::int32_t>(le32(image, offsetof(pe::IMAGE_DOS_HEADER, e_lfanew)));
    if (lfanew < 0 ||
        !fitsIn(image, static_cast<std::uint64_t>(lfanew), sizeof(pe::IMAGE_NT_HEADERS64))) {
        return false;
    }
    const auto nt = static_cast<std::size_t>(lfanew);
    if (le32(image, nt) != pe::kNtSignature) {
        return false;
    }
    const std::size_t file = nt + offsetof(pe::IMAGE_NT_HEADERS64, FileHeader);
    const std::size_t optional = nt + offsetof(pe::IMAGE_NT_HEADERS64, OptionalHeader);
    facts = SectionFacts{};
    facts.NumberOfSections = le16(image, file + offsetof(pe::IMAGE_FILE_HEADER, NumberOfSections));
    facts.dll =
        (le16(image, file + offsetof(pe::IMAGE_FILE_HEADER, Characteristics)) & pe::kFileDll) != 0;
    const bool pe32 = le16(image, optional) == pe::kPe32Magic;
    const std::size_t debug = optional +
                              (pe32 ? offsetof(pe::IMAGE_OPTIONAL_HEADER32, DataDirectory)
                                    : offsetof(pe::IMAGE_OPTIONAL_HEADER64, DataDirectory)) +
                              pe::kDebugDirectory * sizeof(pe::IMAGE_DATA_DIRECTORY);
    // The loader reads only the first NumberOfRvaAndSizes entries; the headers checked above
    // hold the count and the debug entry in both kinds.
    const std::uint32_t declared =
        le32(image, optional + (pe32 ? offsetof(pe::IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes)
                                     : offsetof(pe::IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes)));
    facts.debugDirectory = declared > pe::kDebugDirectory && le32(image, debug) != 0;
    std::uint64_t header =
        optional +
        std::uint64_t{le16(image, file + offsetof(pe::IMAGE_FILE_HEADER, SizeOfOptionalHeader))};
    for (std::uint32_t s = 0; s < facts.NumberOfSections;
         ++s, header += sizeof(pe::IMAGE_SECTION_HEADER)) {
        if (!fitsIn(image, header, sizeof(pe::IMAGE_SECTION_HEADER))) {
            break;
        }
        const auto flags = le32(image, static_cast<std::size_t>(header) +
                                           offsetof(pe::IMAGE_SECTION_HEADER, Characteristics));
        facts.writableExecutable += isExecutableWritable(flags) ? 1 : 0;
    }
    return true;
}

}  // namespace

// Properties: the check through the layout reader, fed by positioned reads that never go
// past the section table, gives the same acceptance and the same facts as the plain check over
// the whole buffer, and as the whole-buffer form of the program's functions; the score stays
// within 0 to 3.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    SectionFacts expected;
    const bool plain = plainCheck(image, expected);

    std::uint64_t readEnd = 0;
    const ReadAt read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset >= size) {
            return std::size_t{0};
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
        std::copy(data + offset, data + offset + n, out);
        readEnd = std::max(readEnd, offset + n);
        return n;
    };
    PeLayout layout;
    decodePeLayout(read, size, layout);
    const pe::IMAGE_NT_HEADERS64* nt = nullptr;
    if (getPEHeaders(layout) != plain || getPEHeaders(image, nt) != plain) {
        std::abort();
    }
    if (!plain) {
        return 0;
    }
    // Nothing past the NT headers or the section table, whichever ends later, was read.
    const std::uint64_t headersEnd = layout.ntOffset + sizeof(pe::IMAGE_NT_HEADERS64);
    const std::uint64_t tableEnd =
        layout.sectionTableOffset + layout.sections.size() * sizeof(pe::IMAGE_SECTION_HEADER);
    if (readEnd > std::max(headersEnd, tableEnd)) {
        std::abort();
    }
    // The whole-buffer reading finds the same facts as the positioned one.
    PeLayout whole;
    decodePeLayout(image, whole);
    for (const SectionFacts& facts : {checkSections(layout), checkSections(whole)}) {
        if (facts.writableExecutable != expected.writableExecutable ||
            facts.NumberOfSections != expected.NumberOfSections || facts.dll != expected.dll ||
            facts.debugDirectory != expected.debugDirectory) {
            std::abort();
        }
    }
    const int score = indicatorScore(expected);
    if (score < 0 || score > 3) {
        std::abort();
    }
    return 0;
}
