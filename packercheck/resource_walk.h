#pragma once

#include <cstdint>
#include <vector>

#include "pe_layout.h"

// One piece of resource data that an image's resource directory describes.
struct ResourceData {
    bool namedType = false;  // its type is a name string (a type of the program's own)
    std::uint32_t type = 0;  // the type's id (RT_ICON 3, RT_RCDATA 10, ...) when not named
    std::uint32_t rva = 0;   // the data entry's OffsetToData (an RVA) and Size
    std::uint32_t size = 0;
    bool namedName = false;  // the resource's own name is a string
    std::uint32_t name = 0;  // the resource's id (RCDATA 101) when its name is not a string
};

// The resource directory as Windows looks resources up: data directory 2 names the root, and
// the tree below it has three levels (type, name, language). The walk visits each directory
// once and at most 65,536 entries in all, so a looping or huge tree costs little; directories
// and data entries that do not translate or lie past the end of the file are skipped. False
// when the image declares no resource directory; `rootRva` is then 0.
bool walkResources(const PeLayout& layout,
                   const ReadAt& read,
                   std::uint32_t& rootRva,
                   std::vector<ResourceData>& out);
