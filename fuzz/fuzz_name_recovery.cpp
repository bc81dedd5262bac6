#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "name_recovery.h"

// The recoveries over the input whole and in two pieces that overlap as a file's pieces do: the
// stubs, the hash hits and the hidden names found must agree (pieces only ever see bytes the
// whole sees, and every form looked for fits in the overlap), and every offset reported lies
// inside the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView all(data, size);
    RecoveryScan whole;
    scanRecoveries(all, 0, whole);
    const HashedNames names = hashedNames(whole.hashes);

    RecoveryScan pieces;
    const std::size_t cut = size / 2;
    scanRecoveries(ByteView(data, cut), 0, pieces);
    const std::size_t again = cut > kRecoveryOverlap ? cut - kRecoveryOverlap : 0;
    scanRecoveries(ByteView(data + again, size - again), again, pieces);

    // Below the bound on hits, where pieces and whole may keep different ones.
    const bool bounded = whole.hashes.hits.size() < kMaxHashHits / 2;
    if (whole.stubs.count != pieces.stubs.count || whole.peb.count != pieces.peb.count ||
        (bounded && hashedNames(pieces.hashes).names != names.names) ||
        whole.hidden.xored != pieces.hidden.xored) {
        std::abort();
    }
    for (const HashScan::Hit& hit : whole.hashes.hits) {
        if (hit.offset + 4 > size) {
            std::abort();
        }
    }
    if (whole.stubs.count > 0 && whole.stubs.lastOffset >= size) {
        std::abort();
    }
    return 0;
}
