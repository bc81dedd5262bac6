#include "entry_text.h"

#include <cstddef>
#include <cstdint>

namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The code point of the well-formed sequence at `at` and its length; false when there is none.
bool decodeAt(const std::string& text, std::size_t at, std::uint32_t& value, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        value = lead;
        length = 1;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    if (length > text.size() - at) {
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(byte)) {
            return false;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    return value >= minimum && value <= 0x10FFFF;
}

}  // namespace

std::u16string consoleUnits(const std::string& text) {
    std::u16string units;
    units.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t value = 0;
        std::size_t length = 0;
        if (!decodeAt(text, at, value, length)) {
            units += u'\xFFFD';
            ++at;
            continue;
        }
        if (value >= 0x10000) {
            value -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (value >> 10));
            units += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        } else {
            // Surrogate values in three-byte form are WTF-8's lone surrogates: kept as units.
            units += static_cast<char16_t>(value);
        }
        at += length;
    }
    return units;
}
