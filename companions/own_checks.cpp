#include "own_checks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>

#include "api_strings.h"
#include "cleaner_verdict.h"
#include "file_stream.h"
#include "packer_check.h"

namespace {

std::uint8_t lowerAscii(std::uint8_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c - 'A' + 'a') : c;
}

bool isAsciiAlnum(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string lowered(const char* text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(lowerAscii(static_cast<std::uint8_t>(c)));
    }
    return out;
}

// The `name.size()` bytes at `at`, lower-cased, equal `name` (already lower-case).
bool sameLowered(const std::uint8_t* at, const std::string& name) {
    for (std::size_t j = 0; j < name.size(); ++j) {
        if (lowerAscii(at[j]) != static_cast<std::uint8_t>(name[j])) {
            return false;
        }
    }
    return true;
}

}  // namespace

int countStandingNames(const ReadAt& read,
                       std::uint64_t size,
                       std::size_t chunkSize,
                       const StoredStretch& stored) {
    // For each lower-cased first byte, the names that start with it.
    std::array<std::uint8_t, 256> startsWith{};
    std::array<std::string, kIndicatorNames.size()> names;
    for (std::size_t k = 0; k < kIndicatorNames.size(); ++k) {
        names[k] = lowered(kIndicatorNames[k]);
        startsWith[static_cast<std::uint8_t>(names[k].front())] |=
            static_cast<std::uint8_t>(1u << k);
    }
    // An occurrence starting in one chunk is judged with the bytes it may need after it.
    constexpr std::size_t kReach = kLongestIndicator + kLongestSuffix + 1;
    chunkSize = std::max<std::size_t>(chunkSize, 1);
    Bytes buffer(chunkSize + kReach);
    std::uint8_t found = 0;
    int count = 0;
    // Starts are tried only inside stored stretches: a hole reads as zeros, and no name starts
    // with one. The bytes read after a start may run into the hole, whose first zero ends a
    // name stored just before it.
    std::uint64_t storedEnd = stored ? 0 : size;
    for (std::uint64_t at = 0; at < size;) {
        if (stored && at >= storedEnd) {
            std::uint64_t start = size;
            if (!stored(at, start, storedEnd)) {
                break;
            }
            at = std::max(at, start);
        }
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        const std::size_t got = read(at, buffer.data(), want);
        if (got < want) {
            return -1;
        }
        const auto starts =
            static_cast<std::size_t>(std::min<std::uint64_t>({chunkSize, got, storedEnd - at}));
        at += starts;
        for (std::size_t i = 0; i < starts; ++i) {
            const std::uint8_t candidates = startsWith[lowerAscii(buffer[i])] & ~found;
            if (candidates == 0) {
                continue;
            }
            for (std::size_t k = 0; k < names.size(); ++k) {
                const std::string& name = names[k];
                if ((candidates & (1u << k)) == 0 || got - i < name.size() ||
                    !sameLowered(buffer.data() + i, name)) {
                    continue;
                }
                // The name, up to kLongestSuffix letters or digits, then the ending zero.
                for (std::size_t j = i + name.size();
                     j < got && j <= i + name.size() + kLongestSuffix; ++j) {
                    const std::uint8_t c = buffer[j];
                    if (c == 0) {
                        found = static_cast<std::uint8_t>(found | (1u << k));
                        ++count;
                        break;
                    }
                    if (!isAsciiAlnum(c)) {
                        break;
                    }
                }
            }
        }
        if (count == static_cast<int>(names.size())) {
            break;
        }
    }
    return count;
}

int countStandingNamesInFile(const std::string& path) {
    try {
        InputFile file;
        if (!openInputFile(path, ReadPattern::Positioned, file) || file.size == 0) {
            return -1;
        }
        const int count = countStandingNames(
            readerFor(file), file.size, kScanChunkSize,
            [&file](std::uint64_t offset, std::uint64_t& start, std::uint64_t& end) {
                return nextStoredRange(file, offset, start, end);
            });
        return file.failed ? -1 : count;
    } catch (const std::exception&) {
        return -1;  // memory running out
    }
}

OwnChecks lookAtFile(const std::string& path, const Findings& findings) {
    OwnChecks own;
    if (needsOwnPackerCheck(findings)) {
        PackerReport report;
        if (checkPackingFile(path, report)) {
            own.packer = report.verdict;
            if (!report.reasons.empty()) {
                own.packerReason = report.reasons.front();
            }
        }
    }
    if (needsOwnNameCount(findings)) {
        int count = 0;
        if (countIndicatorsInFile(path, count) == FileIndicators::Counted) {
            own.indicatorNames = count;
        }
    }
    // Two names decide a verdict: they must be names the program can import or look up.
    if (findings.travesk2 == "SUSPICIOUS" || own.indicatorNames >= 2) {
        own.standingNames = countStandingNamesInFile(path);
    }
    if (needsOwnImportCheck(findings)) {
        // dorsik's own decision over the file: the same walk, the same capability lists.
        try {
            const DorsikDecision decision = decideDorsik({"dorsik", path});
            if (decision.result != "UNKNOWN") {
                own.imports = decision.result;
            }
        } catch (const std::exception&) {
            // Memory running out: no answer, as when the file cannot be read.
        }
    }
    return own;
}
