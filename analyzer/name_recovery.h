#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_reader.h"
#include "evidence_source.h"
#include "file_stream.h"
#include "hash_names.h"
#include "hidden_names.h"
#include "syscall_stubs.h"

// Code that reads the process environment block, where the list of loaded modules starts:
// `mov r64, gs:[0x60]` (65 48|4C 8B /r with an absolute address, or 65 48 A1 and eight bytes).
// A program that walks that list finds any DLL's exports without a function finder.
using PebReads = CodeSites;

// Everything the recoveries see in one pass over the file's bytes.
struct RecoveryScan {
    HashScan hashes;
    HiddenNames hidden;
    SyscallStubs stubs;
    PebReads peb;
};

// Bytes each piece repeats from the one before, so that whatever one check needs to see whole
// lies whole in one piece.
constexpr std::size_t kRecoveryOverlap = kHiddenNameOverlap;

// Runs every recovery over `bytes`, which start at `base` in the file (see each check).
void scanRecoveries(ByteView bytes, std::uint64_t base, RecoveryScan& scan);

// The same over the stored bytes of `size` bytes behind `read`, `chunkSize` bytes at a time into
// one reused buffer (each piece starting kRecoveryOverlap bytes before the last one ended); the
// holes `stored` leaves out are skipped. False when a read fails.
bool scanStoredRecoveries(const ReadAt& read,
                          std::uint64_t size,
                          const StoredRanges& stored,
                          RecoveryScan& scan,
                          std::size_t chunkSize = kScanChunkSize);

// The same over the program file the evidence source holds.
bool scanSourceRecoveries(const EvidenceSource& source, RecoveryScan& scan);

// The same over the file at `path`; false when it cannot be opened or read.
bool scanFileRecoveries(const std::string& path,
                        RecoveryScan& scan,
                        std::size_t chunkSize = kScanChunkSize);
