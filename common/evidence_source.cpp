/*
 * Clears and refills a source in place, so one object can serve several files in turn.
 */
#include "evidence_source.h"

bool openEvidenceSource(const std::string& path, EvidenceSource& source, ReadPattern pattern) {
    resetInputFile(source.file);
    source.read = {};
    source.stored = {};
    source.layout = PeLayout{};
    if (!openInputFile(path, pattern, source.file)) {
        return false;
    }
    if (source.file.size == 0) {
        return false;
    }
    source.read = readerFor(source.file);
    source.stored = storedRangesOf(source.file);
    // A read that fails in here still ends in true; `file.failed` keeps it for readsWhole.
    decodePeLayout(source.read, source.file.size, source.layout);
    return true;
}

bool readsWhole(const EvidenceSource& source) {
    // `failed` stays set until the next reset, so asking once after the last read covers them all.
    return source.file.handle != -1 && !source.file.failed;
}
