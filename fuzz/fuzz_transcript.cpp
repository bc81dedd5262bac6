#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report_output.h"
#include "transcript.h"

// kelvarotha-report's reader and writers. The input is the transcript; its first byte chooses
// the size of the pieces it is read in (1 to 32 bytes). Properties: the reading does not depend
// on the pieces (the JSON Lines of the piecewise reading equal those of a reading in one
// piece); the JSON Lines hold one line per program plus the summary; every output is valid
// UTF-8, whatever bytes the transcript held.
namespace {

bool validUtf8(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned first = byte(at);
        std::size_t length = first < 0x80                     ? 1
                             : first >= 0xC2 && first <= 0xDF ? 2
                             : first >= 0xE0 && first <= 0xEF ? 3
                             : first >= 0xF0 && first <= 0xF4 ? 4
                                                              : 0;
        if (length == 0 || text.size() - at < length) {
            return false;
        }
        std::uint32_t point = length == 1 ? first : first & (0xFFu >> (length + 1));
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(at + i) & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (byte(at + i) & 0x3F);
        }
        const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

Transcript readInPieces(const std::string& text, std::size_t piece) {
    TranscriptReader reader;
    LineSplitter splitter;
    InputDecoder decoder;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        feedBytes(splitter, reader, decodeInput(decoder, text.substr(at, piece), false));
    }
    feedBytes(splitter, reader, decodeInput(decoder, std::string(), true));
    finishBytes(splitter, reader);
    return reader.transcript;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 32;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Transcript pieces = readInPieces(text, piece);
    const Transcript whole = readInPieces(text, text.size() + 1);
    const std::string lines = jsonLines(pieces, "host");
    if (lines != jsonLines(whole, "host")) {
        std::abort();
    }
    std::size_t count = 0;
    for (char c : lines) {
        count += c == '\n' ? 1 : 0;
    }
    if (count != pieces.programs.size() + 1 || !validUtf8(lines) ||
        !validUtf8(htmlPage(pieces, "host"))) {
        std::abort();
    }
    summaryText(pieces, "host");
    return 0;
}
