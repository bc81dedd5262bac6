#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "byte_reader.h"
#include "evidence_source.h"
#include "file_stream.h"
#include "pe_layout.h"

// The seven function names searched for, in report order. None carries an A or W suffix, so
// each also matches both variants and any longer name that contains it (VirtualAllocExNuma).
constexpr std::array<const char*, 7> kIndicatorNames = {
    "CreateRemoteThread", "WriteProcessMemory", "VirtualAllocEx", "VirtualProtectEx", "WinExec",
    "URLDownloadToFile",  "RegSetValueEx",
};

// The minimal PE signature test on the layout decodePeLayout read from the file's headers: at
// least 64 bytes, "MZ", a non-negative e_lfanew with 24 bytes from it to the end, and "PE\0\0"
// there. The answer depends on nothing beyond the first e_lfanew + 24 bytes; the optional header
// and the section table are not looked at.
bool validPE(const PeLayout& layout);

// True when `text` occurs anywhere in `image`, comparing each byte after ASCII lower-casing
// (A-Z only). Plain bytes: UTF-16 text is not decoded. An empty text is never found. The image
// is neither copied nor changed, and the scan stops at the first occurrence. The search is the
// one countIndicatorsInStream runs chunk by chunk; this form of it is the tests' handle on it.
bool containsText(ByteView image, const std::string& text);

// Where the processor has AVX2 the search screens 64 start offsets with it, else with SSE2 (or
// 64-bit words). Tests turn the AVX2 screen off to check the other one on the same machine.
void allowWideScreen(bool allowed);

// The longest indicator name, in bytes. A name that straddles two chunks of a stream is found
// because the last kLongestIndicator - 1 bytes of each chunk are searched again with the next.
constexpr std::size_t kLongestIndicator = 18;

// Delivers the stream's next bytes: up to `count` into `out`, returning how many (0 at the end).
using ReadNext = std::function<std::size_t(std::uint8_t* out, std::size_t count)>;

// How many of kIndicatorNames occur in the bytes `next` delivers, read `chunkSize` bytes at a
// time into one reused buffer: the number of names that containsText finds in the whole stream.
// Stops reading as soon as all seven names have been seen.
int countIndicatorsInStream(const ReadNext& next, std::size_t chunkSize);

// What reading a program file for its names gave.
enum class FileIndicators {
    Counted,     // a PE file read through: `count` holds the number of names
    NotPe,       // no PE signature in the headers
    Unreadable,  // missing, empty, not a regular file, or a read that failed
};

// How many of kIndicatorNames the program file `source` holds, as countIndicatorsInFile counts
// them (one pass through a buffer of kScanChunkSize bytes, the holes skipped). Empty when the
// file is no PE image by validPE or could not be read through.
std::optional<int> countIndicators(const EvidenceSource& source);

// Opens the file at `path`, checks its PE signature on the headers alone (read by position),
// then counts the names in one front-to-back pass through a buffer of kScanChunkSize bytes,
// stopping once all seven were seen. Memory does not grow with the file.
FileIndicators countIndicatorsInFile(const std::string& path, int& count);
