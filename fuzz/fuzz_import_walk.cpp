// libFuzzer target over the header checks, RVA translation and the import walk. Besides the
// sanitizers it checks what the callers rely on: the NT headers lie inside the buffer with room
// for all of them, every translated offset is below the buffer size, dorsik's bounded walk keeps
// only capability names, and (on small inputs and a sampled share of larger ones) the
// whole-image forms agree with the layout, a name set only grows, the bounded walk keeps
// exactly the capability names that the full walk collects, and the import table walked alone
// gives what the walk over both tables gives before it turns to the delay-import table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cleaner_verdict.h"
#include "import_walk.h"
#include "pe_image.h"
#include "tool_reference.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    PeLayout layout;
    decodePeLayout(image, layout);
    const bool valid = getNTHeaders(layout);
    // The whole-image forms (getNTHeaders on the buffer, rvaToOffset over the pointer,
    // analyzeImports) decode the headers again on every call, and the full walk reads every name
    // up to 4,096 bytes: on a table whose thousands of thunks point into long names it costs many
    // times dorsik's walk. They run on inputs of up to 2 KiB and on one larger input in four,
    // picked by the byte after "MZ" (which nothing reads, and mutations change like any other).
    const bool whole = size <= 2048 || data[2] % 4 == 0;
    const pe::IMAGE_NT_HEADERS64* nt = nullptr;
    if (whole) {
        check(getNTHeaders(image, nt) == valid);
    }
    if (!valid) {
        return 0;
    }
    const auto at = static_cast<std::size_t>(layout.ntOffset);
    check(at + sizeof(pe::IMAGE_NT_HEADERS64) <= image.size());
    check(!whole || reinterpret_cast<const std::uint8_t*>(nt) == image.data() + at);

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

    // dorsik's walk, on every input: it keeps only capability names, each read no further
    // than the longest of them.
    std::set<std::string> wanted;
    const ImportWalk walk = findImports(bufferReader(image), layout, capabilityNames(), wanted);
    for (const std::string& name : wanted) {
        check(capabilityNames().count(name) == 1);
    }
    if (!whole) {
        return 0;
    }

    // The wrapper over the pointer answers as the layout does for the import directory and the
    // first section.
    pe::IMAGE_DATA_DIRECTORY imports{};
    dataDirectory(layout, pe::kImportDirectory, imports);
    for (const std::uint32_t rva :
         {imports.VirtualAddress,
          layout.sections.empty() ? 0u : layout.sections[0].VirtualAddress}) {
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
    // The bounded walk keeps exactly the capability names that the full walk collects.
    check((walk != ImportWalk::NoTable) == found);
    std::set<std::string> expected;
    std::set_intersection(names.begin(), names.end(), capabilityNames().begin(),
                          capabilityNames().end(), std::inserter(expected, expected.end()));
    check(wanted == expected);

    // Visitor calls other than names, marked with a zero byte that no name holds.
    const auto mark = [](const char* what) { return std::string(1, '\0') + what; };
    // The import table walked alone gives exactly what the walk over both tables gives before
    // it turns to the delay-import table, and the delay-import table adds only after it.
    const auto events = [&](ImportTables tables, std::vector<std::string>& out) {
        ImportVisitor visitor;
        visitor.table = [&out, &mark](ImportTable t) {
            out.push_back(t == ImportTable::Imports ? mark("I") : mark("D"));
        };
        visitor.descriptor = [&out, &mark] { out.push_back(mark("d")); };
        visitor.ordinal = [&out, &mark] { out.push_back(mark("o")); };
        visitor.name = [&out](const std::string& name) { out.push_back(name); };
        visitor.longName = [&out, &mark] { out.push_back(mark("L")); };
        return walkImports(layout, bufferReader(image), visitor, 24, tables);
    };
    std::vector<std::string> alone;
    std::vector<std::string> both;
    const ImportWalk aloneWalk = events(ImportTables::ImportsOnly, alone);
    const ImportWalk bothWalk = events(ImportTables::Both, both);
    const auto turn = std::find(both.begin(), both.end(), mark("D"));
    check(std::vector<std::string>(both.begin(), turn) == alone);
    check(aloneWalk != ImportWalk::TooLarge || bothWalk == ImportWalk::TooLarge);
    check(aloneWalk == ImportWalk::NoTable || bothWalk != ImportWalk::NoTable);
    check(bothWalk == walk);
    return 0;
}
