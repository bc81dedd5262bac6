#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "packer_check.h"

// The packer check over a fuzzed file. Besides the sanitizers' own checks: the answer is one of
// the three verdict words, agrees with the points, and the report starts with its result line
// and holds no other line a scan would read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ReadAt read = [data, size](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset >= size) {
            return std::size_t{0};
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
        std::memcpy(out, data + offset, n);
        return n;
    };
    PackerReport report;
    const bool readOk = checkPacking(read, size, report);
    if (readOk != (report.verdict != "UNKNOWN")) {
        __builtin_trap();
    }
    if (readOk && (report.points >= kPackedFrom) != (report.verdict == "SUSPICIOUS")) {
        __builtin_trap();
    }
    const std::string text = formatPackerReport(report);
    if (text.rfind("Result: " + report.verdict + "\n", 0) != 0) {
        __builtin_trap();
    }
    for (std::size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1)) {
        const std::string next = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        if (next.rfind("Result:", 0) == 0 || next == "CLEAN" || next == "SUSPICIOUS" ||
            next == "UNKNOWN") {
            __builtin_trap();
        }
    }
    return 0;
}
