#include "import_walk.h"

#include <algorithm>
#include <cstdint>

#include "pe_image.h"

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
