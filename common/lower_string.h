#pragma once

#include <string>

#include "ascii.h"

// ASCII-only lower-casing: exactly 'A'..'Z' change; every other byte, including each byte of a
// multi-byte UTF-8 character, is kept. The length never changes.
std::string lowerString(std::string text);
