#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "file_stream.h"
#include "pe_layout.h"

// Programs that a program brings with it and that the analyzer reads with the same import check:
//  - programs it carries inside: resource data and the overlay that hold a PE image as it is,
//    compressed (zlib, gzip, raw deflate), as base64 text or under a one-byte XOR key;
//  - DLLs it loads from its own folder: the DLLs its import and delay-import tables name that
//    are no known system DLL and lie beside it, where the loader looks first.
// One level only: what a carried program carries or loads is not followed. Every reading is
// bounded (see the constants below), so no crafted file makes the analyzer slow or hungry.

// A carried program's decoded bytes kept at most, and decoded in all for one file.
constexpr std::size_t kMaxCarriedImage = std::size_t{32} << 20;
constexpr std::size_t kMaxDecodedBytes = std::size_t{64} << 20;
// Pieces of resource data looked at (a few bytes each) and carried programs judged per file.
constexpr std::size_t kMaxResourcesLooked = 4096;
constexpr std::size_t kMaxCarriedPrograms = 16;
// DLL names looked for in the program's folder, and DLLs read, per program.
constexpr std::size_t kMaxLibrariesLooked = 256;
constexpr std::size_t kMaxLibrariesRead = 32;
// Import entries (descriptors, names, ordinals) taken from all the carried programs of one file
// together, and from all the DLLs of one program together.
constexpr std::size_t kMaxLibraryEntries = std::size_t{1} << 20;
// Functions kept per imported DLL to look up among its forwarded exports, and the bytes of a
// DLL's export directory read for them.
constexpr std::size_t kMaxForwardLookups = 4096;
constexpr std::size_t kMaxExportDirectory = std::size_t{4} << 20;

// Which imported names the caller wants handed back.
using NameWanted = std::function<bool(const std::string& name)>;

// A program read beside the one judged: where it lies, and what its import tables show.
struct CarriedImage {
    std::string where;               // "RCDATA 101, zlib", "overlay", "helper.dll", ...
    std::vector<std::string> names;  // imported names the caller wanted, in table order
    std::size_t importCount = 0;     // functions imported by name or ordinal
};

// The DLLs a program's import tables name, each with the functions imported from it by name
// (at most kMaxForwardLookups), in table order; filled from the program's own import walk.
struct ImportedLibrary {
    std::string dll;
    std::vector<std::string> functions;
};

// The programs carried in the image behind `read` (`layout` decoded from it): resource data of
// RT_RCDATA or a type of the program's own, and the overlay, each judged when its first bytes
// are a PE image or decode to one; and base64 text of a program inside the sections' raw data,
// whose holes (`stored`, when given) are not read. At most kMaxCarriedPrograms.
std::vector<CarriedImage> findCarriedPrograms(const PeLayout& layout,
                                              const ReadAt& read,
                                              const NameWanted& wanted,
                                              const StoredRanges& stored = StoredRanges());

// The DLLs of `libraries` that lie in the folder of `programPath` and are no known system DLL,
// each judged by its import tables, with the targets of the exports the program imports from it
// that forward to another DLL taken as imported too (and that DLL followed when it lies beside
// the program as well). At most kMaxLibrariesRead.
std::vector<CarriedImage> findFolderLibraries(const std::string& programPath,
                                              const std::vector<ImportedLibrary>& libraries,
                                              const NameWanted& wanted);

// True for a DLL name the loader never takes from a program's folder: the known DLLs, ntdll,
// the API sets (api-ms-*, ext-ms-*) and the kernel's images (ntoskrnl.exe, hal.dll), compared
// without case; also any name with a path. A C or C++ runtime DLL beside the program (ucrtbase,
// msvcr*, msvcp*, vcruntime*, libstdc++*, libgcc_s*) is read, but its TerminateProcess,
// DeleteFile and RemoveDirectory imports (abort(), remove(), rmdir()) do not count.
bool isSystemLibrary(const std::string& dll);

// The PE image in memory judged as a program: its import tables' wanted names. False when the
// bytes are no PE image.
bool judgeImageBytes(ByteView image, const NameWanted& wanted, CarriedImage& out);

// Base64 text (RFC 4648, CR and LF skipped, ending at the first other byte or `=`) decoded, at
// most `limit` bytes of output.
Bytes decodeBase64(ByteView text, std::size_t limit);
