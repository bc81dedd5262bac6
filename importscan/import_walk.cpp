#include "import_walk.h"

#include <algorithm>
#include <cstdint>

#include "pe_image.h"

bool analyzeImports(ByteView image,
                    const pe::IMAGE_NT_HEADERS64* nt,
                    std::set<std::string>& names) {
    std::uint32_t ntAt = 0;
    PeLayout layout;
    if (!ntHeadersOffset(image, nt, ntAt) || !decodePeLayout(image, layout) ||
        layout.ntOffset != ntAt || !getNTHeaders(layout)) {
        return false;
    }
    ImportVisitor visitor;
    visitor.name = [&names](const std::string& name) { names.insert(name); };
    return walkImports(layout, bufferReader(image), visitor, kMaxImportNameLength,
                       ImportTables::Both) != ImportWalk::NoTable;
}

ImportWalk findImports(const ReadAt& read,
                       const PeLayout& layout,
                       const std::set<std::string>& wanted,
                       std::set<std::string>& names) {
    std::size_t longest = 0;
    for (const std::string& w : wanted) {
        longest = std::max(longest, w.size());
    }
    ImportVisitor visitor;
    visitor.name = [&](const std::string& name) {
        if (wanted.count(name) != 0) {
            names.insert(name);
        }
    };
    // A name longer than every wanted one matches none of them, whatever follows.
    return walkImports(layout, read, visitor, longest, ImportTables::Both);
}
