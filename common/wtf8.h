#pragma once

#include <string>

// Windows names are sequences of UTF-16 units that need not be valid UTF-16: a lone surrogate
// is a legal file-name character. Inside the scan they are byte strings in WTF-8, which is
// UTF-8 extended by one rule: a surrogate unit that has no partner is written in the same
// three-byte form as any other unit below 0x10000. Valid UTF-16 becomes plain UTF-8, and every
// unit sequence comes back unchanged, so a name read from disk still names the very file.

// The WTF-8 form of `units`. Never fails.
std::string wtf8FromUtf16(const std::u16string& units);

// True when `text` is well-formed WTF-8, with `units` then holding its UTF-16 form. False for
// anything else (a stray continuation byte, a sequence cut short, an overlong form, a value
// above 0x10FFFF, or a lead and a trail surrogate written as two three-byte sequences, which
// WTF-8 writes as one four-byte sequence); `units` is then unspecified.
bool utf16FromWtf8(const std::string& text, std::u16string& units);

// The UTF-16 units that a console shows for the programs' WTF-8 report text: each well-formed
// sequence gives its units, a lone surrogate in its three-byte form included (it stays a lone
// unit, as Windows keeps it in a name). A byte that begins no well-formed sequence (a stray
// continuation byte, a cut or overlong sequence, a value above 0x10FFFF) gives U+FFFD, and the
// text goes on with the next byte.
std::u16string consoleUnits(const std::string& text);
