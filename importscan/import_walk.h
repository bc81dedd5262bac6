#pragma once

#include <set>
#include <string>

#include "byte_reader.h"
#include "import_walker.h"
#include "pe_format.h"
#include "pe_layout.h"

// Walks the import table and the delay-import table (see import_walker.h) of a layout decoded
// once from the file behind `read` (see getNTHeaders), storing only the imported names that are
// elements of `wanted`, exactly as stored (case kept); imports by ordinal are passed over. A name
// is read no further than the longest wanted name and its terminating zero, so the cost of a
// name and the memory kept do not grow with what the file stores. TooLarge when the walk stopped
// at kMaxImportEntries: the names kept are then only those of the part that was read.
ImportWalk findImports(const ReadAt& read,
                       const PeLayout& layout,
                       const std::set<std::string>& wanted,
                       std::set<std::string>& names);
