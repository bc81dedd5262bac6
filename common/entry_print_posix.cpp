#include <cstdio>
#include <string>

#include "entry_print.h"

void printText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
