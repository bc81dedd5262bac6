#pragma once

#include <cstdint>
#include <string>

// Text from outside (a path, a section name, an argument) made safe to print inside one report
// line: no byte of it can end the line, start a line of its own or move the cursor. Each program
// keeps the form its report has always shown, so the form is chosen by the caller.
enum class ReportText {
    // kelvarotha: each byte below 0x20 as "<U+00XX>" (upper-case hex); every other byte, DEL
    // and UTF-8 included, unchanged. The reader sees which character the name held.
    CodePoints,
    // card and analyzer: each byte below 0x20 and DEL as '?'; printable ASCII and UTF-8 bytes
    // unchanged.
    ControlsAsQuestionMarks,
    // travesk1: every byte outside printable ASCII (0x20..0x7E) as '?', so the report is ASCII.
    AsciiOnly,
};

std::string reportText(const std::string& text, ReportText form);

// `value` as report lines write numbers of bytes and offsets: "0x" and upper-case hex digits,
// no leading zeros ("0x80400").
std::string hexNumber(std::uint64_t value);
