#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_reader.h"

// The 64-bit system-call stub: `mov r10, rcx` (4C 8B D1 or 49 89 CA), `mov eax, N`
// (B8 and four bytes), then `syscall` (0F 05) within the next kSyscallReach bytes (ntdll's own
// stubs test a flag in between). Code holding it reaches the kernel with no import and no name.
constexpr std::size_t kSyscallReach = 16;

// The places in a file where a shape of code stands, counted once each while the file is read
// in overlapping pieces.
struct CodeSites {
    std::size_t count = 0;
    std::uint64_t firstOffset = 0;  // file offset of the first one
    std::uint64_t lastOffset = 0;   // of the last one counted (a place is counted once)
};

// Counts the place at file offset `at`, unless it lies at or before the last one counted (the
// overlap of two pieces shows it twice). Places come in file order.
void countSite(CodeSites& sites, std::uint64_t at);

// The stubs: firstOffset is the first stub's `mov r10, rcx`.
using SyscallStubs = CodeSites;

// Counts the stubs in `bytes`, which start at `base` in the file. The caller overlaps its
// pieces by kSyscallStubOverlap bytes; a stub already counted (at or before `lastOffset`) is not
// counted again.
void scanSyscallStubs(ByteView bytes, std::uint64_t base, SyscallStubs& found);
constexpr std::size_t kSyscallStubOverlap = 3 + 5 + kSyscallReach + 2;

// Whether the image is one of the DLLs whose exports are the system-call stubs (ntdll.dll,
// win32u.dll): `path` is the name its export directory gives it (or a path ending in it), its
// base name compared without case, and the image must be a DLL.
bool isSystemCallLayer(const std::string& path, bool isDll);
