#include "wtf8.h"

#include <cstddef>
#include <cstdint>

namespace {

bool isLeadSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isTrailSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendCodePoint(std::string& out, std::uint32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

}  // namespace

std::string wtf8FromUtf16(const std::u16string& units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        if (isLeadSurrogate(unit) && i + 1 < units.size() && isTrailSurrogate(units[i + 1])) {
            const std::uint32_t trail = units[++i];
            appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
        } else {
            // A lone surrogate takes the plain three-byte form.
            appendCodePoint(out, unit);
        }
    }
    return out;
}

namespace {

// The code point of the sequence at `at` as WTF-8 writes it (a lone surrogate in its three-byte
// form included) and its length; false when no well-formed sequence starts there.
bool decodeAt(const std::string& text, std::size_t at, std::uint32_t& value, std::size_t& length) {
    const auto first = static_cast<unsigned char>(text[at]);
    std::uint32_t minimum = 0;
    if (first < 0x80) {
        length = 1;
        value = first;
        return true;
    }
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        value = first & 0x1Fu;
        minimum = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        value = first & 0x0Fu;
        minimum = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        value = first & 0x07u;
        minimum = 0x10000;
    } else {
        return false;
    }
    if (length > text.size() - at) {
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    return value >= minimum && value <= 0x10FFFF;
}

void appendUnits(std::u16string& units, std::uint32_t value) {
    if (value >= 0x10000) {
        value -= 0x10000;
        units += static_cast<char16_t>(0xD800 + (value >> 10));
        units += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
        units += static_cast<char16_t>(value);
    }
}

}  // namespace

bool utf16FromWtf8(const std::string& text, std::u16string& units) {
    units.clear();
    units.reserve(text.size());
    // Set when the last unit appended came from a three-byte lead surrogate.
    bool afterLeadSurrogate = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (!decodeAt(text, i, value, length)) {
            return false;
        }
        if (isTrailSurrogate(value) && afterLeadSurrogate) {
            // A pair split into two sequences: WTF-8 allows only the four-byte form.
            return false;
        }
        afterLeadSurrogate = isLeadSurrogate(value);
        appendUnits(units, value);
        i += length;
    }
    return true;
}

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
        appendUnits(units, value);
        at += length;
    }
    return units;
}
