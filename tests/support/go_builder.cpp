#include "go_builder.h"

#include <algorithm>

Bytes buildGoTable(const std::vector<GoTestFunction>& functions, std::uint32_t end) {
    // Header (8 bytes and eight words), names, then the function table and its records.
    constexpr std::uint32_t kHeader = 8 + 8 * 8;
    std::string names;
    std::vector<std::uint32_t> nameOffsets;
    for (const GoTestFunction& f : functions) {
        nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
        names += f.first;
        names += '\0';
    }
    const auto functab = static_cast<std::uint32_t>(kHeader + names.size());
    const auto count = static_cast<std::uint32_t>(functions.size());
    const std::uint32_t records = (count + 1) * 8;
    Bytes b(functab + records + count * 8, 0);
    putLe32(b, 0, 0xFFFFFFF1u);
    b[6] = 1;
    b[7] = 8;
    putLe32(b, 8, count);
    putLe32(b, 8 + 3 * 8, kHeader);  // name table
    putLe32(b, 8 + 7 * 8, functab);  // function table
    std::copy(names.begin(), names.end(), b.begin() + kHeader);
    for (std::uint32_t i = 0; i <= count; ++i) {
        putLe32(b, functab + i * 8, i < count ? functions[i].second : end);
        if (i == count) {
            break;
        }
        const std::uint32_t record = records + i * 8;  // from the function table
        putLe32(b, functab + i * 8 + 4, record);
        putLe32(b, functab + record, functions[i].second);
        putLe32(b, functab + record + 4, nameOffsets[i]);
    }
    return b;
}

std::uint32_t goLiteralsRva(std::size_t codeSize) {
    const auto size = static_cast<std::uint32_t>(std::max<std::size_t>(codeSize, 1));
    return kFirstSectionRva +
           (size + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
}

Bytes buildGoImage(const GoTestImage& program) {
    TestImage image;
    Bytes rdata = program.literals;
    // The linker aligns the table.
    rdata.resize((rdata.size() + 7) / 8 * 8, 0);
    const Bytes table = buildGoTable(program.functions, program.end);
    rdata.insert(rdata.end(), table.begin(), table.end());
    image.sections = {makeSection(".text", 0x60000020, program.code),
                      makeSection(".rdata", 0x40000040, rdata)};
    return buildImage(image);
}
