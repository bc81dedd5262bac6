#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_reader.h"
#include "lower_string.h"

// The plain byte-by-byte case-insensitive search, start offset after start offset: the
// reference that the fast containsText must agree with on every input.
inline bool naiveContainsText(const Bytes& image, const std::string& text) {
    if (text.empty()) {
        return false;
    }
    const std::string pattern = lowerString(text);
    const std::size_t n = pattern.size();
    if (image.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i + n <= image.size(); ++i) {
        std::size_t j = 0;
        while (j < n && static_cast<std::uint8_t>(std::tolower(image[i + j])) ==
                            static_cast<std::uint8_t>(pattern[j])) {
            ++j;
        }
        if (j == n) {
            return true;
        }
    }
    return false;
}
