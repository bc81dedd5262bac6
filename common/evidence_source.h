#pragma once

#include <string>

#include "byte_reader.h"
#include "file_stream.h"
#include "pe_layout.h"

// One program file as every check of it reads it: opened once, its stored stretches known, its
// layout decoded once. A check takes `const EvidenceSource&` and reads through `read` (by
// position) and `stored` (the holes it need not read); it never opens the file again, so every
// check judges the same bytes and the headers are decoded once for all of them. A check that
// could not read the file answers with an empty std::optional.
//
// `read` and `stored` refer to `file`, so a source neither copies nor moves: make it in place
// and open it with openEvidenceSource.
struct EvidenceSource {
    EvidenceSource() = default;
    EvidenceSource(const EvidenceSource&) = delete;
    EvidenceSource& operator=(const EvidenceSource&) = delete;

    InputFile file;
    ReadAt read;
    StoredRanges stored;
    // The headers as decodePeLayout read them; `layout.signature` is false for a file that is
    // no PE image (checks that need one answer "not read").
    PeLayout layout;
};

// Opens the regular file at `path` and decodes its layout. False when the file cannot be opened
// (`source.file.handle` is then -1) or is empty (open, of size 0): nothing a check can read. A
// file that is no PE image opens (the checks say what they make of it). `pattern` tells the
// system how the checks will read: whole passes (the analyzer's) or tables by position.
bool openEvidenceSource(const std::string& path,
                        EvidenceSource& source,
                        ReadPattern pattern = ReadPattern::Sequential);

// True while every read of the source has been whole: a failed read (a file that shrank, a
// device error) means no check's answer can be trusted from then on.
bool readsWhole(const EvidenceSource& source);
