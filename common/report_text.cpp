#include "report_text.h"

std::string reportText(const std::string& text, ReportText form) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20;
        if (form == ReportText::CodePoints && control) {
            out += "<U+00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
            out += '>';
        } else if ((form == ReportText::ControlsAsQuestionMarks && (control || byte == 0x7F)) ||
                   (form == ReportText::AsciiOnly && (control || byte >= 0x7F))) {
            out += '?';
        } else {
            out += c;
        }
    }
    return out;
}

std::string hexNumber(std::uint64_t value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), kHex[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + out;
}
