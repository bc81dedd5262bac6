#pragma once

#include <string>

// The UTF-16 units that a console shows for the programs' WTF-8 report text: each well-formed
// sequence gives its units, a lone surrogate in its three-byte form included (it stays a lone
// unit, as Windows keeps it in a name). A byte that begins no well-formed sequence (a stray
// continuation byte, a cut or overlong sequence, a value above 0x10FFFF) gives U+FFFD, and the
// text goes on with the next byte.
std::u16string consoleUnits(const std::string& text);
