#pragma once

#include <set>
#include <string>

#include "byte_reader.h"
#include "import_walker.h"
#include "pe_format.h"
#include "pe_layout.h"

// Adds to `names` every function name that the image imports by name, from its import table and
// its delay-import table alike, exactly as stored (case kept, one entry per distinct name);
// imports by ordinal are passed over. `nt` comes from getNTHeaders on `image`. True when the
// image has an import or delay-import directory whose first byte lies inside `image`, even if no
// name was found; false when it has neither or they do not translate.
// Damaged descriptors, thunks and names are skipped and the walk goes on (see import_walker.h);
// names longer than kMaxImportNameLength are passed over.
bool analyzeImports(ByteView image, const pe::IMAGE_NT_HEADERS64* nt, std::set<std::string>& names);

// The same walk over a layout decoded once from the file behind `read` (see getNTHeaders),
// storing only the imported names that are elements of `wanted`. A name is read no further than
// the longest wanted name and its terminating zero, so the cost of a name and the memory kept do
// not grow with what the file stores. With the same image, `names` ends up as the intersection
// of `wanted` with what the other form collects. TooLarge when the walk stopped at
// kMaxImportEntries: the names kept are then only those of the part that was read.
ImportWalk findImports(const ReadAt& read,
                       const PeLayout& layout,
                       const std::set<std::string>& wanted,
                       std::set<std::string>& names);
