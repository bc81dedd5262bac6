#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "entropy_scan.h"
#include "managed_capabilities.h"
#include "pe_format.h"
#include "pe_layout.h"
#include "pe_reference.h"

// The analyzers' questions asked of a whole image in memory, for the tests, fuzzers and
// benchmarks: each is the shipped reader asked through bufferReader and a layout decoded from
// the buffer (pe_reference.h), so the tests can hand it a built image directly. The programs
// themselves read files through ReadAt. Nothing here is linked into a program.

// dorsik's header test (getNTHeaders) of a whole image buffer. `nt` then addresses the NT
// headers inside `image` and stays valid while `image` lives unchanged. It is a position only:
// the optional header behind it may be the shorter PE32 one.
bool getNTHeaders(ByteView image, const pe::IMAGE_NT_HEADERS64*& nt);

// Offset of the NT headers `nt` (from getNTHeaders on `image`) inside `image`. False when `nt`
// does not point at least 264 bytes before the end of `image`.
bool ntHeadersOffset(ByteView image, const pe::IMAGE_NT_HEADERS64* nt, std::uint32_t& offset);

// rvaToOffset of the layout decoded from `image`, whose NT headers must be at `nt` (what
// getNTHeaders gave for `image`). True when the offset lies inside `image`; only its first
// byte is known to be there. RVA 0 is never translated.
bool rvaToOffset(const pe::IMAGE_NT_HEADERS64* nt,
                 ByteView image,
                 std::uint32_t rva,
                 std::uint32_t& offset);

// Adds to `names` every function name that the image imports by name, from its import table and
// its delay-import table alike, exactly as stored (case kept, one entry per distinct name);
// imports by ordinal are passed over. `nt` comes from getNTHeaders on `image`. True when the
// image has an import or delay-import directory whose first byte lies inside `image`, even if no
// name was found; false when it has neither or they do not translate. Damaged descriptors,
// thunks and names are skipped and the walk goes on (see import_walker.h); names longer than
// kMaxImportNameLength are passed over. With the same image, findImports (import_walk.h) keeps
// the intersection of its wanted names with what this collects.
bool analyzeImports(ByteView image, const pe::IMAGE_NT_HEADERS64* nt, std::set<std::string>& names);

// travesk2's signature test (validPE) of a whole image buffer.
bool validPE(ByteView image);

// How many of kIndicatorNames occur in `image` (0 to 7), each name counted once, by containsText
// name after name: the count travesk2's one-pass stream search must agree with.
int countIndicators(ByteView image);

// travesk3's header test (getPEHeaders) of a whole image in memory. On true, `nt` points at the
// NT headers inside `image` (valid while `image` is unchanged); on false it holds no defined
// value.
bool getPEHeaders(ByteView image, const pe::IMAGE_NT_HEADERS64*& nt);

// The highest Shannon entropy over the packer check's windows of both sizes, across the
// `length` bytes at `offset` (clipped to the file), exempt bytes left out: the higher of what
// one EntropyScanner scan finds for the small and the large window (the small one on a tie).
WindowEntropy highestWindowEntropy(const ReadAt& read,
                                   std::uint64_t fileSize,
                                   std::uint64_t offset,
                                   std::uint64_t length,
                                   const std::vector<FileRange>& exempt = {});

// "PROCESS_ENUMERATION", "PROCESS_TERMINATION", "FILE_CLEANUP", "REGISTRY_CLEANUP",
// "SERVICE_CONTROL", "INJECTION".
const char* managedCapabilityName(ManagedCapability capability);
