#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The image buffer: one whole file, exactly its length.
using Bytes = std::vector<std::uint8_t>;

// True when the `size` bytes starting at `offset` lie inside `image`.
// Compares against the room left, so no sum can wrap.
inline bool fitsIn(const Bytes& image, std::uint64_t offset, std::uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
}

// Unchecked little-endian loads: the caller has proved the span with fitsIn.
inline std::uint16_t le16(const Bytes& image, std::size_t at) {
    return static_cast<std::uint16_t>(image[at] | (image[at + 1] << 8));
}

inline std::uint32_t le32(const Bytes& image, std::size_t at) {
    return std::uint32_t{image[at]} | (std::uint32_t{image[at + 1]} << 8) |
           (std::uint32_t{image[at + 2]} << 16) | (std::uint32_t{image[at + 3]} << 24);
}

inline std::uint64_t le64(const Bytes& image, std::size_t at) {
    return std::uint64_t{le32(image, at)} | (std::uint64_t{le32(image, at + 4)} << 32);
}
