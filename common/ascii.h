#pragma once

#include <cstdint>

// ASCII letters, digits and letter case, byte by byte. Names in PE files (imports, sections,
// .NET types) and the parts of Windows paths the programs test are compared in ASCII case only:
// every byte outside 'A'..'Z' and 'a'..'z', each byte of a multi-byte UTF-8 character
// included, stays as it is. Unlike <cctype>, no locale is asked and a negative char is safe, so
// these fit the inner loops of the scans.

constexpr bool isAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

constexpr bool isAsciiLetter(char c) {
    return isAsciiUpper(c) || (c >= 'a' && c <= 'z');
}

constexpr bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool isAsciiLetterOrDigit(char c) {
    return isAsciiLetter(c) || isAsciiDigit(c);
}

// 'A'..'Z' become 'a'..'z'; every other byte is returned unchanged.
constexpr char asciiLower(char c) {
    return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// The same for a byte of a file.
constexpr bool isAsciiLetter(std::uint8_t b) {
    return isAsciiLetter(static_cast<char>(b));
}

constexpr bool isAsciiLetterOrDigit(std::uint8_t b) {
    return isAsciiLetterOrDigit(static_cast<char>(b));
}

constexpr std::uint8_t asciiLower(std::uint8_t b) {
    return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b - 'A' + 'a') : b;
}

// The value of a digit of base64 text (RFC 4648: 'A'..'Z', 'a'..'z', '0'..'9', '+', '/'), or -1
// for any other byte ('=' included).
constexpr int base64Digit(char c) {
    return isAsciiUpper(c)          ? c - 'A'
           : (c >= 'a' && c <= 'z') ? c - 'a' + 26
           : isAsciiDigit(c)        ? c - '0' + 52
           : c == '+'               ? 62
           : c == '/'               ? 63
                                    : -1;
}

constexpr int base64Digit(std::uint8_t b) {
    return base64Digit(static_cast<char>(b));
}
