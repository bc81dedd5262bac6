#pragma once

#include <cstdint>

#include "byte_reader.h"
#include "pe_format.h"
#include "pe_layout.h"

// True when `layout` is a PE image as dorsik reads it: the NT headers (see hasNtHeaders) with a
// whole PE32+ record of 264 bytes inside the file, and Magic 0x10B or 0x20B.
bool getNTHeaders(const PeLayout& layout);
