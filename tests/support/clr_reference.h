#pragma once

#include "byte_reader.h"
#include "clr_metadata.h"

// A plain reader of the same managed imports, for the fuzzer and the tests to compare the real
// one with: the whole image in memory, each metadata byte translated on its own with the
// linear section walk (rvaToOffsetByWalk), every table's place summed from the builder's
// table of columns, every row and name read with fresh bounds checks. It answers only for
// images whose metadata every byte of comes from the file (no zero-filled tail); `answered`
// tells whether it did. No bounds on entries or name bytes: callers keep inputs small.
ManagedImports referenceManagedImports(ByteView image, bool& answered);
