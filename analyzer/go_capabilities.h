#pragma once

#include <set>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "pe_layout.h"

// What a Go program's own code can call, in the terms of the import checks. A Go program
// imports a handful of functions by name and finds the rest at run time, so its import table
// says nothing; its function table (go_functab.h) names every function the linker kept, and
// its code shows which of them the program's own package calls.
//
// Only the code of package main counts (main.* and its closures): the standard library itself
// reaches process enumeration (os.Getppid), termination (exec's context cancel) and file
// removal in ordinary programs, so the mere presence of a wrapper in the table is no sign. In
// main's code the reader counts
//  - direct calls (E8 and a 32-bit displacement) that land on the entry of a system-call
//    wrapper of the table below, and
//  - string literals handed to a function finder (syscall.NewLazyDLL(...).NewProc("...")):
//    an address loaded with `lea reg, [rip+disp32]` (x64 only) followed within 16 bytes by a
//    32-bit move of the literal's length, where the bytes at that address are a capability or
//    injection name of exactly that length. Go keeps its literals in one blob without zero
//    bytes, so the reference is what marks where a name starts and ends.
// x86 and x64 images only; the code of other machines is not read.

// One wrapper of Go's system-call packages and the Windows function it calls, as the import
// checks name it.
struct GoWrapper {
    const char* goName;     // "syscall.TerminateProcess"
    const char* standsFor;  // "TerminateProcess"
};

// The wrappers counted, from the packages' sources (syscall, os, golang.org/x/sys/windows
// and its registry and svc/mgr packages).
const std::vector<GoWrapper>& goWrapperTable();

struct GoCapabilities {
    bool goProgram = false;  // a function table was read
    // The wrappers main's code calls, in table order (display names).
    std::vector<std::string> calls;
    // The capability names (dorsik's lists) they stand for, and those main hands to a finder.
    std::set<std::string> capabilities;
    // The names main hands to a function finder (capability and injection names), sorted.
    std::set<std::string> literals;
};

// Bounds: each main function's code is read up to kMaxGoFunctionCode bytes, all of them up to
// kMaxGoMainCode. Data sections are searched for a table's header 1 MiB at a time; one that
// may hold a table is read whole, up to kMaxGoTableSection bytes (a larger one is not read).
constexpr std::size_t kMaxGoFunctionCode = std::size_t{1} << 20;
constexpr std::size_t kMaxGoMainCode = std::size_t{16} << 20;
constexpr std::uint64_t kMaxGoTableSection = std::uint64_t{256} << 20;

// Reads the function table and main's code of the image `layout` describes, through `read`.
// `names` are the literals looked for (capability and injection names, exact). Nothing found
// for an image that is no Go program, or whose table cannot be read.
GoCapabilities readGoCapabilities(const PeLayout& layout,
                                  const ReadAt& read,
                                  const std::set<std::string>& names);
