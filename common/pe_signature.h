#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_reader.h"

// The checks every analyzer makes before it trusts an image: a whole DOS header starting with
// "MZ", a non-negative e_lfanew (the field is signed), at least `minimumNtSize` bytes from
// e_lfanew to the end of the buffer, and the signature "PE\0\0" there. On true, `ntAt` holds
// e_lfanew; on false it is left as it was.
bool locateNtHeaders(ByteView image, std::uint64_t minimumNtSize, std::size_t& ntAt);
