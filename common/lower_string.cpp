#include "lower_string.h"

std::string lowerString(std::string text) {
    for (char& c : text) {
        c = asciiLower(c);
    }
    return text;
}
