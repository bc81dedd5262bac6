/*
 * Builds the console title's text for discovery and for analysis, and decides when a new title is
 * due. Nothing is kept here between calls: the caller holds the time of the last change.
 */
#include "scan_title.h"

#include "report_text.h"

std::string groupedNumber(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 12345 gets one
        // at i = 2, with 3 left.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

std::string searchingTitle(std::uint64_t filesListed) {
    return "Kelvarotha: searching... " + groupedNumber(filesListed) +
           (filesListed == 1 ? " file" : " files");
}

std::string scanningTitle(std::uint64_t number, std::uint64_t total, const std::string& name) {
    std::string shown = reportText(name, ReportText::CodePoints);
    if (shown.size() > kTitleNameLength) {
        // Back up to the first byte of a UTF-8 sequence, so no character is cut in two.
        std::size_t cut = kTitleNameLength;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        shown.resize(cut);
        shown += "...";
    }
    return "Kelvarotha: " + groupedNumber(number) + " of " + groupedNumber(total) + " - " + shown;
}

bool titleDue(std::uint64_t nowMs, std::uint64_t& lastMs) {
    // A time earlier than lastMs counts as due, which also keeps the unsigned difference from
    // wrapping.
    if (lastMs != kNeverShown && nowMs >= lastMs && nowMs - lastMs < kTitleIntervalMs) {
        return false;
    }
    lastMs = nowMs;
    return true;
}
