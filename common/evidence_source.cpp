#include "evidence_source.h"

bool openEvidenceSource(const std::string& path, EvidenceSource& source) {
    resetInputFile(source.file);
    source.read = {};
    source.stored = {};
    source.layout = PeLayout{};
    // Most of what the checks read is whole passes over the stored bytes, front to back.
    if (!openInputFile(path, ReadPattern::Sequential, source.file)) {
        return false;
    }
    if (source.file.size == 0) {
        return false;
    }
    source.read = readerFor(source.file);
    source.stored = storedRangesOf(source.file);
    decodePeLayout(source.read, source.file.size, source.layout);
    return true;
}

bool readsWhole(const EvidenceSource& source) {
    return source.file.handle != -1 && !source.file.failed;
}
