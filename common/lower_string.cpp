#include "lower_string.h"

#include <cctype>

std::string lowerString(std::string text) {
    // tolower in the classic "C" locale, which no program here ever changes, maps only A-Z.
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}
