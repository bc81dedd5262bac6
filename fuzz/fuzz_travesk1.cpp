#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packer_check.h"
#include "tool_reference.h"

// The packer check over a fuzzed file. Besides the sanitizers' own checks: the answer is one of
// the three verdict words, agrees with the points, and the report starts with its result line
// and holds no other line a scan would read. The sliding windows of the entropy scan are
// compared with a plain reference that counts every window afresh.
namespace {

// Entropy of the bytes of [begin, end) outside [skipBegin, skipEnd), counted with log2 directly;
// false when fewer than kEntropyMinBytes are counted.
bool plainEntropy(const std::uint8_t* data,
                  std::size_t begin,
                  std::size_t end,
                  std::size_t skipBegin,
                  std::size_t skipEnd,
                  double& bits) {
    std::array<std::size_t, 256> counts{};
    std::size_t total = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (i < skipBegin || i >= skipEnd) {
            ++counts[data[i]];
            ++total;
        }
    }
    if (total < kEntropyMinBytes) {
        return false;
    }
    bits = 0.0;
    for (std::size_t c : counts) {
        if (c != 0) {
            const double p = static_cast<double>(c) / static_cast<double>(total);
            bits -= p * std::log2(p);
        }
    }
    return true;
}

// The windows as the scan defines them: each window size ends at every step boundary once it is
// full (the last step may be cut short by the end of the range); a range shorter than a window
// is judged whole.
void checkWindows(const ReadAt& read, const std::uint8_t* data, std::size_t size) {
    std::size_t skipBegin = 0;
    std::size_t skipEnd = 0;
    if (size >= 8) {
        skipBegin = (std::size_t{data[0]} << 8 | data[1]) * 16 % size;
        skipEnd = std::min(size, skipBegin + (std::size_t{data[2]} << 8 | data[3]) * 4);
    }
    std::vector<FileRange> exempt;
    if (skipEnd > skipBegin) {
        exempt.push_back({skipBegin, skipEnd});
    }
    const WindowEntropy fast = highestWindowEntropy(read, size, 0, size, exempt);
    bool judged = false;
    double best = 0.0;
    const std::size_t steps = (size + kEntropyStep - 1) / kEntropyStep;
    for (std::size_t window :
         {std::size_t{kEntropySmallWindow}, std::size_t{kEntropyLargeWindow}}) {
        const std::size_t span = window / kEntropyStep;
        double bits = 0.0;
        if (steps < span) {
            if (plainEntropy(data, 0, size, skipBegin, skipEnd, bits)) {
                best = judged ? std::max(best, bits) : bits;
                judged = true;
            }
            continue;
        }
        for (std::size_t last = span - 1; last < steps; ++last) {
            const std::size_t begin = (last + 1 - span) * kEntropyStep;
            const std::size_t end = std::min(size, (last + 1) * kEntropyStep);
            if (plainEntropy(data, begin, end, skipBegin, skipEnd, bits)) {
                best = judged ? std::max(best, bits) : bits;
                judged = true;
            }
        }
    }
    if (fast.judged != judged || (judged && std::fabs(fast.bits - best) > 1e-6)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ReadAt read = [data, size](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset >= size) {
            return std::size_t{0};
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
        std::memcpy(out, data + offset, n);
        return n;
    };
    if (size <= 256 * 1024) {
        checkWindows(read, data, size);
    }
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
