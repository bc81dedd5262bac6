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
    // Where the bytes counted in randomBytes end so far.
    std::uint64_t randomEnd = 0;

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

// The two sliding windows of one range (kEntropySmallWindow and kEntropyLargeWindow bytes),
// fed one step at a time, and what each window size found. The counts of the last steps stay in
// a ring, enough for the large window to drop the step leaving it; the ring is kept from one
// range to the next.
class SlidingWindows {
   public:
    static constexpr std::size_t kRing = kEntropyLargeWindow / kEntropyStep;
    struct Ring {
        std::vector<StepCounts> counts = std::vector<StepCounts>(kRing);
        std::array<std::uint32_t, kRing> totals{};
        std::array<bool, kRing> even{};
    };

    // Windows over the range that starts at `offset`, writing into `found`.
    SlidingWindows(Ring& ring, std::uint64_t offset, RangeFindings& found)
        : ring_(ring), offset_(offset), found_(found) {
        windows_[0].steps = kEntropySmallWindow / kEntropyStep;
        windows_[1].steps = kEntropyLargeWindow / kEntropyStep;
    }

    // The cleared slot of the next step, once the steps leaving the windows are dropped (the
    // one leaving the large window is the one this slot held).
    StepCounts& nextStep() {
        const std::size_t slot = stepIndex_ % kRing;
        Window& large = windows_[1];
        if (large.held == large.steps) {
            drop(large, slot);
        }
        Window& small = windows_[0];
        if (small.held == small.steps) {
            drop(small, (stepIndex_ - small.steps) % kRing);
        }
        StepCounts& step = ring_.counts[slot];
        step.fill(0);
        return step;
    }

    // Adds the step in the slot (its counts filled in: `total` judged bytes of the `stepBytes`
    // at `stepAt`) to both windows, and judges each window that is full.
    void takeStep(std::uint32_t total, std::uint64_t stepAt, std::size_t stepBytes) {
        const std::size_t slot = stepIndex_ % kRing;
        const StepCounts& step = ring_.counts[slot];
        ring_.totals[slot] = total;
        const bool even = stepIsEven(step, total);
        ring_.even[slot] = even;
        found_.judgedBytes += total;
        for (std::size_t size = 0; size < 2; ++size) {
            Window& w = windows_[size];
            w.add(step, total, +1);
            w.evenSteps += even ? 1u : 0u;
            ++w.held;
            if (w.held == w.steps) {
                const std::uint64_t span = w.steps * std::uint64_t{kEntropyStep};
                const std::uint64_t reach = std::min(span, stepAt + stepBytes - offset_);
                consider(size, stepAt + stepBytes - reach, reach, true);
            }
        }
        ++stepIndex_;
    }

    // Steps that were not taken one by one because they would change nothing: the ring moves
    // on as if they had been.
    void passSteps(std::uint64_t steps) {
        stepIndex_ += static_cast<std::size_t>(steps % kRing);
    }

    // Judges each window that never filled over the `scanned` bytes of a short range.
    void finish(std::uint64_t scanned) {
        for (std::size_t size = 0; size < 2; ++size) {
            if (windows_[size].held < windows_[size].steps) {
                consider(size, offset_, scanned, false);
            }
        }
    }

   private:
    void drop(Window& w, std::size_t slot) {
        w.add(ring_.counts[slot], ring_.totals[slot], -1);
        w.evenSteps -= ring_.even[slot] ? 1u : 0u;
        --w.held;
    }

    // Keeps the window of `span` bytes at `at` where it beats what its size found, and extends
    // or ends its run of high, random-looking windows. A window that is not `full` (the whole
    // of a short range) ends the run after it.
    void consider(std::size_t size, std::uint64_t at, std::uint64_t span, bool full) {
        Window& w = windows_[size];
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
        WindowFindings& f = size == 0 ? found_.small : found_.large;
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
        if (w.runEnd - w.runBegin > f.longestRun) {
            f.longestRun = w.runEnd - w.runBegin;
            f.longestRunBegin = w.runBegin;
        }
        const std::uint64_t from = std::max(at, w.randomEnd);
        f.randomBytes += w.runEnd > from ? w.runEnd - from : 0;
        w.randomEnd = std::max(w.randomEnd, w.runEnd);
    }

    Ring& ring_;
    std::uint64_t offset_;
    RangeFindings& found_;
    Window windows_[2];
    std::size_t stepIndex_ = 0;
};

// Where a scan stands in the sorted exempt ranges: the first range that may still matter.
class ExemptCursor {
   public:
    ExemptCursor(const std::vector<FileRange>& exempt, std::uint64_t offset)
        : next_(std::lower_bound(exempt.begin(),
                                 exempt.end(),
                                 offset,
                                 [](const FileRange& r, std::uint64_t at) { return r.end <= at; })),
          end_(exempt.end()) {}

    // Whether the byte at `at` is exempt. Offsets asked must not go backwards.
    bool covers(std::uint64_t at) {
        while (next_ != end_ && next_->end <= at) {
            ++next_;
        }
        return next_ != end_ && next_->begin <= at;
    }

    // Where the exempt range that covers() found ends, clipped to `limit`.
    std::uint64_t coveredUntil(std::uint64_t limit) const {
        return std::min(limit, next_->end);
    }

    // Where the next exempt range begins, or `limit` when none begins before it.
    std::uint64_t nextBegin(std::uint64_t limit) const {
        return next_ != end_ && next_->begin < limit ? next_->begin : limit;
    }

   private:
    std::vector<FileRange>::const_iterator next_;
    std::vector<FileRange>::const_iterator end_;
};

struct EntropyScanner::State {
    ReadAt read;
    std::uint64_t fileSize;
    StoredRanges stored;
    Bytes buffer = Bytes(kEntropyLargeWindow);
    SlidingWindows::Ring ring;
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

// One range's scan: front to back, a hole's zeros or a chunk of stored bytes at a time.
class EntropyScanner::RangeScan {
   public:
    RangeScan(State& s,
              std::uint64_t offset,
              std::uint64_t end,
              const std::vector<FileRange>& exempt)
        : s_(s),
          offset_(offset),
          end_(end),
          windows_(s.ring, offset, found_),
          exempt_(exempt, offset) {}

    RangeFindings run() {
        std::uint64_t at = offset_;
        while (at < end_) {
            const std::uint64_t hole = std::min(s_.holeEnd(at), end_);
            if (hole - at >= kEntropyStep && crossHole(at, hole)) {
                continue;
            }
            if (!readChunk(at)) {
                break;  // a read error: judge what was read
            }
        }
        s_.endText(found_.text);
        // A range shorter than a window is judged whole.
        windows_.finish(std::min<std::uint64_t>(at, end_) - offset_);
        return found_;
    }

   private:
    // Whole steps of zeros the file does not store from `at` on, up to `hole`, each exempt
    // throughout or nowhere: every such step is the same, so once the windows hold nothing
    // else the rest of the stretch changes nothing and is stepped over. False when no whole
    // step fits before the exempt state changes.
    bool crossHole(std::uint64_t& at, std::uint64_t hole) {
        s_.endText(found_.text);
        const bool isExempt = exempt_.covers(at);
        const std::uint64_t stretch =
            isExempt ? exempt_.coveredUntil(hole) : exempt_.nextBegin(hole);
        const std::uint64_t steps = (stretch - at) / kEntropyStep;
        if (steps == 0) {
            return false;
        }
        const std::uint32_t total = isExempt ? 0 : kEntropyStep;
        const std::uint64_t taken = std::min<std::uint64_t>(steps, SlidingWindows::kRing + 1);
        for (std::uint64_t k = 0; k < taken; ++k) {
            StepCounts& zeros = windows_.nextStep();
            zeros[0] = static_cast<std::uint16_t>(total);
            windows_.takeStep(total, at + k * kEntropyStep, kEntropyStep);
        }
        found_.judgedBytes += (steps - taken) * total;
        windows_.passSteps(steps - taken);
        at += steps * kEntropyStep;
        return true;
    }

    // Reads the stored bytes from `at` on, up to the buffer's size and no further than the
    // step in which the stored stretch ends (so that a hole after it is met at a step
    // boundary), and takes them step by step. False when the read came back short.
    bool readChunk(std::uint64_t& at) {
        std::uint64_t chunkEnd = std::min<std::uint64_t>(end_, at + s_.buffer.size());
        if (s_.storedEnd > at && s_.storedEnd < chunkEnd) {
            const std::uint64_t into = s_.storedEnd - offset_;
            chunkEnd = std::min(chunkEnd,
                                offset_ + (into + kEntropyStep - 1) / kEntropyStep * kEntropyStep);
        }
        const auto want = static_cast<std::size_t>(chunkEnd - at);
        const std::size_t got = s_.read(at, s_.buffer.data(), want);
        for (std::size_t done = 0; done < got; done += kEntropyStep) {
            takeStoredStep(at, at + done, std::min<std::size_t>(kEntropyStep, got - done));
        }
        at += got;
        return got == want;
    }

    // Counts the step of `stepBytes` at `stepAt` (in the buffer read at `chunkAt`) outside the
    // exempt ranges, feeds those bytes to the text decoders, and takes the step.
    void takeStoredStep(std::uint64_t chunkAt, std::uint64_t stepAt, std::size_t stepBytes) {
        StepCounts& counts = windows_.nextStep();
        std::uint32_t stepTotal = 0;
        std::uint64_t from = stepAt;
        const std::uint64_t stepEnd = stepAt + stepBytes;
        while (from < stepEnd) {
            if (exempt_.covers(from)) {
                s_.endText(found_.text);
                from = exempt_.coveredUntil(stepEnd);
                continue;
            }
            const std::uint64_t to = exempt_.nextBegin(stepEnd);
            const std::uint8_t* p = s_.buffer.data() + (from - chunkAt);
            countBytes(p, static_cast<std::size_t>(to - from), counts);
            s_.feedText(p, static_cast<std::size_t>(to - from), from, found_.text);
            stepTotal += static_cast<std::uint32_t>(to - from);
            from = to;
        }
        windows_.takeStep(stepTotal, stepAt, stepBytes);
    }

    State& s_;
    std::uint64_t offset_;
    std::uint64_t end_;
    RangeFindings found_;
    SlidingWindows windows_;
    ExemptCursor exempt_;
};

RangeFindings EntropyScanner::scan(std::uint64_t offset,
                                   std::uint64_t length,
                                   const std::vector<FileRange>& exempt) {
    State& s = *state_;
    if (offset >= s.fileSize) {
        return {};
    }
    const std::uint64_t end = offset + std::min(length, s.fileSize - offset);
    return RangeScan(s, offset, end, exempt).run();
}
