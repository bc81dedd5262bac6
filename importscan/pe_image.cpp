#include "pe_image.h"

#include <cstddef>

bool getNTHeaders(const PeLayout& layout) {
    return hasNtHeaders(layout, sizeof(pe::IMAGE_NT_HEADERS64)) && hasKnownMagic(layout);
}
