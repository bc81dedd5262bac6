#include "section_check.h"

#include <cstddef>

bool getPEHeaders(const PeLayout& layout) {
    return hasNtHeaders(layout, sizeof(pe::IMAGE_NT_HEADERS64));
}

bool isExecutableWritable(std::uint32_t characteristics) {
    constexpr std::uint32_t kBoth = pe::kSectionExecute | pe::kSectionWrite;
    return (characteristics & kBoth) == kBoth;
}

SectionFacts checkSections(const PeLayout& layout) {
    SectionFacts facts;
    facts.NumberOfSections = layout.NumberOfSections;
    facts.dll = (layout.Characteristics & pe::kFileDll) != 0;
    // PE32 keeps the data directories 16 bytes before where PE32+ does; read at the PE32+
    // place, a PE32 image's entry 6 would be its entry 8 (the global pointer).
    pe::IMAGE_DATA_DIRECTORY debug{};
    facts.debugDirectory = declaredDirectory(layout, pe::kDebugDirectory, debug);
    // The reader keeps the headers of the table that lie wholly inside the file, starting right
    // after the optional header's declared size (even when that overlaps the optional header).
    // A count of up to 65,535 may run past the end of the file: the headers from there on are
    // missing and not counted.
    for (const PeSection& section : layout.sections) {
        if (isExecutableWritable(section.Characteristics)) {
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
