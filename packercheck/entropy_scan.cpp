#include "entropy_scan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// c * log2(c) for every count a window can hold, so that a window's entropy costs 256 additions
// rather than 256 logarithms: H = log2(N) - (sum of c * log2(c)) / N.
const std::vector<double>& countLogCount() {
    static const std::vector<double> table = [] {
        std::vector<double> t(std::size_t{kEntropyLargeWindow} + 1, 0.0);
        for (std::size_t c = 2; c < t.size(); ++c) {
            t[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
        }
        return t;
    }();
    return table;
}

using StepCounts = std::array<std::uint16_t, 256>;

// One sliding window over the steps of a scan: the byte counts of the steps it spans, and the
// sums of c * log2(c) and of c * c over those counts, kept up to date as steps enter and leave.
struct Window {
    std::size_t steps = 0;  // the window's size in steps
    std::array<std::uint32_t, 256> counts{};
    std::uint64_t total = 0;
    double countLogs = 0.0;
    std::uint64_t squares = 0;
    std::size_t held = 0;  // steps in the window now
    // Steps in the window whose own counts are too even for random bytes (see stepIsEven).
    std::size_t evenSteps = 0;
    // The run of high, random-looking windows that the last window ended.
    bool inRun = false;
    std::uint64_t runBegin = 0;
    std::uint64_t runEnd = 0;

    void add(const StepCounts& step, std::uint32_t stepTotal, int sign) {
        const std::vector<double>& f = countLogCount();
        for (std::size_t b = 0; b < 256; ++b) {
            if (step[b] != 0) {
                const std::uint64_t before = counts[b];
                countLogs -= f[counts[b]];
                counts[b] = sign > 0 ? counts[b] + step[b] : counts[b] - step[b];
                countLogs += f[counts[b]];
                squares = squares - before * before + std::uint64_t{counts[b]} * counts[b];
            }
        }
        total = sign > 0 ? total + stepTotal : total - stepTotal;
    }

    double bits() const {
        const auto n = static_cast<double>(total);
        const double h = std::log2(n) - countLogs / n;
        return h < 0.0 ? 0.0 : h;
    }

    // sum (c - N/256)^2 / (N/256) = 256 * sum c^2 / N - N.
    double chiSquare() const {
        const auto n = static_cast<double>(total);
        const double x = 256.0 * static_cast<double>(squares) / n - n;
        return x < 0.0 ? 0.0 : x;
    }
};

// Whether a step's byte counts are too even to be random bytes: a table that holds every byte
// value about equally often (a cipher's lookup tables, a permutation) can sit beside other data
// in a window whose counts together then pass for random. Each step of compressed or encrypted
// bytes passes the floor on its own, as a whole window does (the floor does not depend on the
// number of bytes); a step with too few judged bytes says nothing.
bool stepIsEven(const StepCounts& step, std::uint32_t total) {
    if (total < kEntropyMinBytes) {
        return false;
    }
    std::uint64_t squares = 0;
    for (const std::uint16_t c : step) {
        squares += std::uint64_t{c} * c;
    }
    const double n = total;
    return 256.0 * static_cast<double>(squares) / n - n < kRandomChiSquareFloor;
}

// Adds the bytes' values to `counts`. Four tables side by side, so that a run of one byte value
// does not make each increment wait for the one before.
void countBytes(const std::uint8_t* p, std::size_t n, StepCounts& counts) {
    std::uint32_t lanes[4][256] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++lanes[0][p[i]];
        ++lanes[1][p[i + 1]];
        ++lanes[2][p[i + 2]];
        ++lanes[3][p[i + 3]];
    }
    for (; i < n; ++i) {
        ++lanes[0][p[i]];
    }
    for (std::size_t b = 0; b < 256; ++b) {
        counts[b] = static_cast<std::uint16_t>(counts[b] + lanes[0][b] + lanes[1][b] + lanes[2][b] +
                                               lanes[3][b]);
    }
}

// What a byte is in base64 and hex text: its 6-bit or 4-bit value, padding, a line break
// (which MIME and PEM text holds every 64 or 76 characters), or anything else.
constexpr std::uint8_t kNotText = 0xFF;
constexpr std::uint8_t kPadding = 0xFE;
constexpr std::uint8_t kLineBreak = 0xFD;
// The fewest base64 characters that decode to kMinDecodedRun bytes (6 bits each).
constexpr std::size_t kMinBase64Chars = (kMinDecodedRun * 8 + 5) / 6;

struct TextTables {
    std::array<std::uint8_t, 256> base64{};
    std::array<std::uint8_t, 256> hex{};
    // All ones for a byte that base64 or hex text may hold, zero for any other.
    std::array<std::uint64_t, 256> textMask{};
    TextTables() {
        base64.fill(kNotText);
        hex.fill(kNotText);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::uint8_t v = 0; v < 64; ++v) {
            base64[static_cast<std::uint8_t>(alphabet[v])] = v;
        }
        base64['='] = kPadding;
        base64['\r'] = base64['\n'] = hex['\r'] = hex['\n'] = kLineBreak;
        for (std::uint8_t v = 0; v < 10; ++v) {
            hex['0' + v] = v;
        }
        for (std::uint8_t v = 0; v < 6; ++v) {
            hex['a' + v] = hex['A' + v] = static_cast<std::uint8_t>(10 + v);
        }
        for (std::size_t b = 0; b < 256; ++b) {
            textMask[b] = base64[b] != kNotText ? ~std::uint64_t{0} : 0;
        }
    }
};

const TextTables& textTables() {
    static const TextTables tables;
    return tables;
}

// One run of text being decoded. Its first kMinDecodedRun decoded bytes are kept as they come
// and counted only once the run proves long enough, so that the many short runs of ordinary
// text and code cost no table resets.
struct TextRun {
    bool hex = false;
    bool active = false;
    bool padded = false;
    std::uint64_t start = 0;
    std::uint64_t textLength = 0;
    std::uint32_t accumulator = 0;
    int bitsHeld = 0;
    std::uint64_t decoded = 0;
    std::vector<std::uint8_t> first;
    std::array<std::uint64_t, 256> counts{};

    void begin(std::uint64_t at) {
        active = true;
        padded = false;
        start = at;
        textLength = 0;
        accumulator = 0;
        bitsHeld = 0;
        decoded = 0;
        first.clear();
    }

    void emit(std::uint8_t byte) {
        if (decoded < kMinDecodedRun) {
            first.push_back(byte);
            if (first.size() == kMinDecodedRun) {
                counts.fill(0);
                for (std::uint8_t b : first) {
                    ++counts[b];
                }
            }
        } else {
            ++counts[byte];
        }
        ++decoded;
    }

    // Ends the run and keeps it in `best` when it is long enough and beats what is there.
    void end(DecodedRun& best) {
        if (active && decoded >= kMinDecodedRun) {
            DecodedRun run;
            run.judged = true;
            run.hex = hex;
            run.bits = entropyOfCounts(counts, decoded);
            run.chiSquare = chiSquareOfCounts(counts, decoded);
            run.offset = start;
            run.textLength = textLength;
            run.decoded = decoded;
            const bool randomRun = looksRandom(run.bits, run.chiSquare);
            const bool randomBest = best.judged && looksRandom(best.bits, best.chiSquare);
            if (!best.judged || (randomRun && !randomBest) ||
                (randomRun == randomBest && run.bits > best.bits)) {
                best = run;
            }
        }
        active = false;
    }
};

}  // namespace

double entropyOfCounts(const std::array<std::uint64_t, 256>& counts, std::uint64_t total) {
    if (total == 0) {
        return 0.0;
    }
    const auto n = static_cast<double>(total);
    double bits = 0.0;
    for (std::uint64_t c : counts) {
        if (c != 0) {
            const double p = static_cast<double>(c) / n;
            bits -= p * std::log2(p);
        }
    }
    return bits < 0.0 ? 0.0 : bits;
}

double chiSquareOfCounts(const std::array<std::uint64_t, 256>& counts, std::uint64_t total) {
    if (total == 0) {
        return 0.0;
    }
    const double expected = static_cast<double>(total) / 256.0;
    double x = 0.0;
    for (std::uint64_t c : counts) {
        const double d = static_cast<double>(c) - expected;
        x += d * d / expected;
    }
    return x;
}

bool looksRandom(double bits, double chiSquare) {
    return bits >= kHighEntropy && chiSquare >= kRandomChiSquareFloor;
}

struct EntropyScanner::State {
    ReadAt read;
    std::uint64_t fileSize;
    StoredRanges stored;
    Bytes buffer = Bytes(kEntropyLargeWindow);
    // The counts of the last steps, enough for the large window to drop the step leaving it.
    static constexpr std::size_t kRing = kEntropyLargeWindow / kEntropyStep;
    std::vector<StepCounts> ring = std::vector<StepCounts>(kRing);
    std::array<std::uint32_t, kRing> ringTotals{};
    std::array<bool, kRing> ringEven{};
    TextRun base64;
    TextRun hex;
    // Between runs: how many text bytes (base64 letters, padding, line breaks) end the bytes
    // fed so far; the start of a long stretch is read again into `back`.
    std::uint64_t textLength = 0;
    Bytes back;
    // The last answer of `stored`: asked at `storedFrom`, the stretch [storedBegin, storedEnd);
    // [storedFrom, storedBegin) is a hole.
    std::uint64_t storedFrom = 0;
    std::uint64_t storedBegin = 0;
    std::uint64_t storedEnd = 0;
    bool storedKnown = false;

    State(const ReadAt& r, std::uint64_t size, StoredRanges s)
        : read(r), fileSize(size), stored(std::move(s)) {
        hex.hex = true;
    }

    // Where the hole holding `at` ends; `at` itself when the byte at `at` is stored.
    std::uint64_t holeEnd(std::uint64_t at) {
        if (!stored) {
            storedFrom = 0;
            storedBegin = 0;
            storedEnd = fileSize;
            return at;
        }
        if (!storedKnown || at < storedFrom || at >= storedEnd) {
            storedKnown = true;
            storedFrom = at;
            std::uint64_t begin = 0;
            std::uint64_t end = 0;
            if (!stored(at, begin, end)) {
                storedBegin = storedEnd = fileSize;
            } else {
                storedBegin = std::min(std::max(begin, at), fileSize);
                storedEnd = std::min(std::max(end, storedBegin + 1), fileSize);
            }
        }
        return at < storedBegin ? storedBegin : at;
    }

    // Feeds the `n` bytes at file offset `at` to the decoders. Between runs only the length
    // of the current stretch of text bytes is kept, without branches that depend on the data;
    // when a stretch grows long enough for a run to decode to kMinDecodedRun bytes (base64
    // needs kMinBase64Chars characters, hex more), its start is read again and the decoders
    // take over until both runs end. So ordinary code and data, whose letters come in short
    // stretches, cost one look-up per byte.
    void feedText(const std::uint8_t* p, std::size_t n, std::uint64_t at, DecodedRun& best) {
        const TextTables& t = textTables();
        std::size_t i = 0;
        while (i < n) {
            if (base64.active || hex.active) {
                feedOne(base64, t.base64[p[i]], 6, at + i, best);
                feedOne(hex, t.hex[p[i]], 4, at + i, best);
                ++i;
                continue;
            }
            std::uint64_t length = textLength;
            std::size_t j = i;
            for (; j < n; ++j) {
                length = (length + 1) & t.textMask[p[j]];
                if (length >= kMinBase64Chars) {
                    break;
                }
            }
            if (j == n) {
                textLength = length;
                return;
            }
            // The stretch's first kMinBase64Chars - 1 bytes, then byte j on.
            textLength = 0;
            const std::uint64_t start = at + j + 1 - kMinBase64Chars;
            back.resize(kMinBase64Chars - 1);
            const std::size_t got = read(start, back.data(), back.size());
            for (std::size_t k = 0; k < got; ++k) {
                feedOne(base64, t.base64[back[k]], 6, start + k, best);
                feedOne(hex, t.hex[back[k]], 4, start + k, best);
            }
            i = j;
            if (!base64.active && !hex.active) {
                // Only line breaks and padding so far: no run has begun.
                feedOne(base64, t.base64[p[i]], 6, at + i, best);
                feedOne(hex, t.hex[p[i]], 4, at + i, best);
                ++i;
            }
        }
    }

    static void feedOne(
        TextRun& run, std::uint8_t v, int width, std::uint64_t at, DecodedRun& best) {
        if (v == kLineBreak) {
            if (run.active) {
                ++run.textLength;
            }
            return;
        }
        if (v == kPadding) {
            if (run.active) {
                run.padded = true;
                ++run.textLength;
            }
            return;
        }
        if (v == kNotText || run.padded) {
            run.end(best);
            if (v == kNotText) {
                return;
            }
        }
        if (!run.active) {
            run.begin(at);
        }
        ++run.textLength;
        run.accumulator = (run.accumulator << width) | v;
        run.bitsHeld += width;
        if (run.bitsHeld >= 8) {
            run.bitsHeld -= 8;
            run.emit(static_cast<std::uint8_t>(run.accumulator >> run.bitsHeld));
            run.accumulator &= (1u << run.bitsHeld) - 1;
        }
    }

    void endText(DecodedRun& best) {
        base64.end(best);
        hex.end(best);
        textLength = 0;
    }
};

EntropyScanner::EntropyScanner(const ReadAt& read, std::uint64_t fileSize, StoredRanges stored)
    : state_(new State(read, fileSize, std::move(stored))) {}

EntropyScanner::~EntropyScanner() = default;

RangeFindings EntropyScanner::scan(std::uint64_t offset,
                                   std::uint64_t length,
                                   const std::vector<FileRange>& exempt) {
    State& s = *state_;
    RangeFindings found;
    if (offset >= s.fileSize) {
        return found;
    }
    const std::uint64_t end = offset + std::min(length, s.fileSize - offset);
    Window windows[2];
    windows[0].steps = kEntropySmallWindow / kEntropyStep;
    windows[1].steps = kEntropyLargeWindow / kEntropyStep;
    WindowFindings* findings[2] = {&found.small, &found.large};
    auto consider = [&findings](std::size_t size, Window& w, std::uint64_t at, std::uint64_t span,
                                bool full) {
        if (w.total < kEntropyMinBytes) {
            w.inRun = false;
            return;
        }
        WindowEntropy e;
        e.judged = true;
        e.bits = w.bits();
        e.chiSquare = w.chiSquare();
        e.offset = at;
        e.length = span;
        WindowFindings& f = *findings[size];
        if (!f.highest.judged || e.bits > f.highest.bits) {
            f.highest = e;
        }
        if (e.chiSquare >= kRandomChiSquareFloor && w.evenSteps == 0 &&
            (!f.random.judged || e.bits > f.random.bits)) {
            f.random = e;
        }
        if (!looksRandom(e.bits, e.chiSquare) || w.evenSteps > 0) {
            w.inRun = false;
            return;
        }
        if (!w.inRun || at > w.runEnd) {
            w.runBegin = at;
        }
        w.inRun = full;
        w.runEnd = at + span;
        f.longestRun = std::max(f.longestRun, w.runEnd - w.runBegin);
    };
    // The first exempt range that may still matter.
    auto skip = std::lower_bound(exempt.begin(), exempt.end(), offset,
                                 [](const FileRange& r, std::uint64_t at) { return r.end <= at; });
    std::size_t stepIndex = 0;
    // The slot of the step about to be taken, once the steps leaving the windows are dropped
    // (the one leaving the large window is the one this slot held).
    auto nextSlot = [&]() -> StepCounts& {
        StepCounts& step = s.ring[stepIndex % State::kRing];
        if (windows[1].held == windows[1].steps) {
            windows[1].add(step, s.ringTotals[stepIndex % State::kRing], -1);
            windows[1].evenSteps -= s.ringEven[stepIndex % State::kRing] ? 1u : 0u;
            --windows[1].held;
        }
        if (windows[0].held == windows[0].steps) {
            const std::size_t leaving = (stepIndex - windows[0].steps) % State::kRing;
            windows[0].add(s.ring[leaving], s.ringTotals[leaving], -1);
            windows[0].evenSteps -= s.ringEven[leaving] ? 1u : 0u;
            --windows[0].held;
        }
        return step;
    };
    // Adds the step in the slot (its counts filled in) to both windows.
    auto takeStep = [&](std::uint32_t total, std::uint64_t stepAt, std::size_t stepBytes) {
        const StepCounts& step = s.ring[stepIndex % State::kRing];
        s.ringTotals[stepIndex % State::kRing] = total;
        const bool even = stepIsEven(step, total);
        s.ringEven[stepIndex % State::kRing] = even;
        found.judgedBytes += total;
        for (std::size_t size = 0; size < 2; ++size) {
            Window& w = windows[size];
            w.add(step, total, +1);
            w.evenSteps += even ? 1u : 0u;
            ++w.held;
            if (w.held == w.steps) {
                const std::uint64_t span = w.steps * std::uint64_t{kEntropyStep};
                const std::uint64_t reach = std::min(span, stepAt + stepBytes - offset);
                consider(size, w, stepAt + stepBytes - reach, reach, true);
            }
        }
        ++stepIndex;
    };
    auto exemptAt = [&](std::uint64_t from) {
        while (skip != exempt.end() && skip->end <= from) {
            ++skip;
        }
        return skip != exempt.end() && skip->begin <= from;
    };
    std::uint64_t at = offset;
    while (at < end) {
        const std::uint64_t hole = std::min(s.holeEnd(at), end);
        if (hole - at >= kEntropyStep) {
            // Whole steps of zeros the file does not store, each exempt throughout or nowhere:
            // every such step is the same, so once the windows hold nothing else the rest of
            // the stretch changes nothing and is stepped over.
            s.endText(found.text);
            const bool isExempt = exemptAt(at);
            std::uint64_t stretch = hole;
            if (skip != exempt.end()) {
                stretch = std::min(stretch, isExempt ? skip->end : std::max(skip->begin, at));
            }
            const std::uint64_t steps = (stretch - at) / kEntropyStep;
            if (steps > 0) {
                const std::uint32_t total = isExempt ? 0 : kEntropyStep;
                const std::uint64_t taken = std::min<std::uint64_t>(steps, State::kRing + 1);
                for (std::uint64_t k = 0; k < taken; ++k) {
                    StepCounts& zeros = nextSlot();
                    zeros.fill(0);
                    zeros[0] = static_cast<std::uint16_t>(total);
                    takeStep(total, at + k * kEntropyStep, kEntropyStep);
                }
                found.judgedBytes += (steps - taken) * total;
                stepIndex += static_cast<std::size_t>((steps - taken) % State::kRing);
                at += steps * kEntropyStep;
                continue;
            }
        }
        // Read up to the buffer's size, and no further than the step in which the stored
        // stretch ends, so that a hole after it is met at a step boundary.
        std::uint64_t chunkEnd = std::min<std::uint64_t>(end, at + s.buffer.size());
        if (s.storedEnd > at && s.storedEnd < chunkEnd) {
            const std::uint64_t into = s.storedEnd - offset;
            chunkEnd = std::min(chunkEnd,
                                offset + (into + kEntropyStep - 1) / kEntropyStep * kEntropyStep);
        }
        const auto want = static_cast<std::size_t>(chunkEnd - at);
        const std::size_t got = s.read(at, s.buffer.data(), want);
        for (std::size_t done = 0; done < got; done += kEntropyStep) {
            const std::size_t stepBytes = std::min<std::size_t>(kEntropyStep, got - done);
            const std::uint64_t stepAt = at + done;
            StepCounts& counts = nextSlot();
            counts.fill(0);
            std::uint32_t stepTotal = 0;
            // Count the step's bytes outside the exempt ranges.
            std::uint64_t from = stepAt;
            const std::uint64_t stepEnd = stepAt + stepBytes;
            while (from < stepEnd) {
                if (exemptAt(from)) {
                    s.endText(found.text);
                    from = std::min(stepEnd, skip->end);
                    continue;
                }
                std::uint64_t to = stepEnd;
                if (skip != exempt.end() && skip->begin < to) {
                    to = skip->begin;
                }
                const std::uint8_t* p = s.buffer.data() + (from - at);
                countBytes(p, static_cast<std::size_t>(to - from), counts);
                s.feedText(p, static_cast<std::size_t>(to - from), from, found.text);
                stepTotal += static_cast<std::uint32_t>(to - from);
                from = to;
            }
            takeStep(stepTotal, stepAt, stepBytes);
        }
        if (got < want) {
            at += got;
            break;  // a read error: judge what was read
        }
        at += got;
    }
    s.endText(found.text);
    // A range shorter than a window is judged whole.
    const std::uint64_t scanned = std::min<std::uint64_t>(at, end) - offset;
    for (std::size_t size = 0; size < 2; ++size) {
        if (windows[size].held < windows[size].steps) {
            consider(size, windows[size], offset, scanned, false);
        }
    }
    return found;
}
