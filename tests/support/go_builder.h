#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pe_builder.h"

// Go programs as the Go linker lays them out, small: a function table in the 1.20 layout
// (64-bit, text start left at 0 as the file holds it), and a 64-bit image with the code in
// .text at RVA 0x1000 and, in .rdata, the program's literals followed by the table.

// One function: its name and the offset of its first instruction from the start of .text.
using GoTestFunction = std::pair<std::string, std::uint32_t>;

// A function table naming `functions` (in order of their offsets), the last ending at `end`.
Bytes buildGoTable(const std::vector<GoTestFunction>& functions, std::uint32_t end);

struct GoTestImage {
    std::vector<GoTestFunction> functions;
    std::uint32_t end = 0;  // where the last function's code ends
    Bytes code;             // .text
    Bytes literals;         // the start of .rdata
};

// The RVA of the first literal for code of `codeSize` bytes: .rdata follows .text.
std::uint32_t goLiteralsRva(std::size_t codeSize);

Bytes buildGoImage(const GoTestImage& program);
