#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pe_layout.h"

// The one walk of a PE image's import tables, shared by dorsik, the packer check and the
// analyzer's own checks. It reads the image as the loader maps it (mapRva), through the
// layout's positioned reads, never the whole file: a descriptor, thunk or name is read where
// the loader would find it in memory, and a table that runs into a section's zero-filled tail
// ends there as it does in memory.
//
// Two tables name imported functions. The import table (data directory 1) is what the loader
// binds before the program runs. The delay-import table (data directory 13) lists the
// functions the program binds on their first call, through the delay-load helper that the
// linker puts into the program itself: the names are there all the same, only the loading
// waits.
//
// The rules, the same for every caller:
//  - The import directory is data directory 1. The image must declare it (declaredDirectory:
//    within NumberOfRvaAndSizes, whose later entries the loader ignores, with a non-zero
//    VirtualAddress), and its VirtualAddress must translate to a byte of the file, or the image
//    has no usable import table.
//  - Descriptors follow each other every 20 bytes. The walk ends at a descriptor whose
//    OriginalFirstThunk and FirstThunk are both 0, or at one that is not wholly mapped. Every
//    descriptor the loader processes (it needs Name and FirstThunk) is read. The directory's
//    Size is not trusted.
//  - A descriptor's names are in its lookup table (OriginalFirstThunk), or in its address table
//    (FirstThunk) when there is none, as old linkers wrote it. A table whose first byte does not
//    come from the file is passed over.
//  - Thunks are 4 bytes in a PE32 image and 8 in every other (isPe32).
//  - A thunk of 0 ends its table; a set top bit (bit 63 in PE32+, bit 31 in PE32) is an import
//    by ordinal; otherwise the low 32 bits are the RVA of a hint/name entry, whose hint must
//    come from the file and whose name follows the two hint bytes.
//  - The delay-import directory is data directory 13, read whatever NumberOfRvaAndSizes says:
//    the delay-load helper reaches its descriptors through the program's own code, not through
//    the directory, so a count that leaves entry 13 out hides nothing from the program. Its
//    VirtualAddress must be non-zero and translate to a byte of the file. Its descriptors
//  (ImgDelayDescr) follow each other every 32 bytes; the walk
//    ends at one whose DllNameRVA is 0 (where the helper's own walk over the table ends) or at
//    one that is not wholly mapped. A descriptor's names are in its name table
//    (ImportNameTableRVA), whose thunks read as the import table's; its address table holds
//    the helper's entry stubs until a first call, never names. Attributes bit 0 set marks the
//    usual records, whose fields are RVAs; clear, the records of the first delay-load helpers,
//    whose fields and name-table thunks are virtual addresses: ImageBase is subtracted, and an
//    address that lies outside the 4 GiB above ImageBase reaches nothing.
//  - A name is its bytes up to the terminating zero. A name that runs into unmapped addresses
//    before its zero is passed over: no loader finds it. A name longer than the caller's limit
//    is read no further than that limit and handed over as a long name.
//  - At most kMaxImportEntries descriptors and thunks are read in all, over both tables.
//    Sections may map one stretch of the file at many addresses, so a file of a few megabytes
//    can present a table that spans the whole 4 GiB address space, and descriptors that point
//    into one long thunk table at successive addresses make the thunks read grow with the
//    square of the table. No program imports anything near that many functions; a walk that
//    reaches the bound ends there and says so, and its callers must not take the names found as
//    the whole table.
//  - Every byte of the file that the walk needs is read once, in blocks kept for the rest of
//    the walk (up to kImportReadCache bytes of them), however the thunks jump between names:
//    the work follows the number of thunks and the bytes of the file, never their product.
//    In a file larger than kScatteredImportFile the names of up to 16,384 thunks at a time are
//    looked up in the order of their addresses, so names far apart cost one pass over the
//    file rather than a jump each; the names handed over, and their order, are the same.

// Names longer than this are never read to their end.
constexpr std::size_t kMaxImportNameLength = 4096;
// DLL names longer than this are handed to `library` as empty: no file name is longer.
constexpr std::size_t kMaxLibraryNameLength = 260;
// Descriptors and thunks read in one walk, together: far more than any program's import
// table (a large program imports a few thousand functions), few enough for a fraction of a
// second.
constexpr std::size_t kMaxImportEntries = std::size_t{1} << 22;
// Files up to this size stay in the processor's caches once read: their names are looked up in
// thunk order.
constexpr std::uint64_t kScatteredImportFile = std::uint64_t{8} << 20;
// File bytes a walk keeps in memory at most: every mapped byte of any file up to this size is
// read once. Beyond it, the blocks read first make room again.
constexpr std::size_t kImportReadCache = std::size_t{64} << 20;

// The two tables of imported names.
enum class ImportTable {
    Imports,       // data directory 1, bound by the loader
    DelayImports,  // data directory 13, bound by the program's delay-load helper
};

// Which tables a walk reads.
enum class ImportTables {
    ImportsOnly,  // the import table alone
    Both,         // the import table, then the delay-import table
};

struct ImportVisitor {
    // The walk turns to `table`: every call up to the next `table` call is about its entries.
    // Only tables whose directory translates are announced.
    std::function<void(ImportTable table)> table;
    // A descriptor that is not the closing one.
    std::function<void()> descriptor;
    // The DLL a descriptor names (its Name, or a delay descriptor's DllNameRVA), right after
    // `descriptor` and before the descriptor's functions: the bytes up to the terminating zero,
    // at most kMaxLibraryNameLength of them; empty when the name is unmapped, does not end
    // within that length or is empty.
    std::function<void(const std::string& dll)> library;
    // A thunk that imports by ordinal.
    std::function<void()> ordinal;
    // A name imported by name, as stored (case kept), once for each thunk that leads to it.
    std::function<void(const std::string& name)> name;
    // A name longer than the caller's limit: imported by name, but none the caller looks for.
    std::function<void()> longName;
};

// How far a walk got.
enum class ImportWalk {
    NoTable,   // no table walked has a directory whose first byte comes from the file
    Walked,    // every descriptor up to the closing one, or to the end of the mapped image
    TooLarge,  // the walk stopped after kMaxImportEntries descriptors and thunks
};

// Walks the import table of the image that `layout` describes and, with ImportTables::Both, its
// delay-import table after it, reading the bytes through `read`. `nameLimit` (at most
// kMaxImportNameLength): names longer than this are of no interest to the caller and are not
// read further. NoTable when none of the tables walked has a directory whose first byte comes
// from the file; otherwise Walked, even if no name was found, or TooLarge (the delay-import
// table is then not reached when the import table used up the bound).
ImportWalk walkImports(const PeLayout& layout,
                       const ReadAt& read,
                       const ImportVisitor& visitor,
                       std::size_t nameLimit = kMaxImportNameLength,
                       ImportTables tables = ImportTables::ImportsOnly);
