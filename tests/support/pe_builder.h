#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_reader.h"

// A small PE image builder for tests and fuzz seeds. Each edge case is a TestImage with a few
// fields changed, or a built image damaged on purpose with putLe16/putLe32.

struct TestThunk {
    std::string name;  // imported by name when `byOrdinal` is false
    bool byOrdinal = false;
    std::uint16_t ordinal = 0;
    std::uint16_t hint = 0;
};

struct TestImport {
    std::string dll = "KERNEL32.dll";
    std::vector<TestThunk> thunks;
    // Where the names are listed: the lookup table (OriginalFirstThunk, the usual form) or,
    // when false, only the address table (OriginalFirstThunk 0, as old linkers wrote it).
    bool useOriginalFirstThunk = true;
};

struct TestSection {
    std::string name = ".text";
    std::uint32_t Characteristics = 0x60000020;  // code, execute, read
    std::vector<std::uint8_t> data;              // raw bytes; SizeOfRawData is their size
    std::uint32_t VirtualSize = 0;               // 0: the size of `data` (at least 1)
};

// A section with the given name, flags and raw bytes.
TestSection makeSection(const std::string& name,
                        std::uint32_t characteristics,
                        std::vector<std::uint8_t> data,
                        std::uint32_t virtualSize = 0);

// Bytes that look compressed: a xorshift stream, close to 8 bits of entropy per byte.
std::vector<std::uint8_t> noiseBytes(std::size_t size, std::uint32_t seed);

// Bytes with the spread of ordinary code: 16 values, 4 bits of entropy per byte.
std::vector<std::uint8_t> codeLikeBytes(std::size_t size);

// `bytes` as base64 text (RFC 4648, with padding), in lines of `lineLength` characters each
// ended by CR LF (0: one line, no line breaks).
std::vector<std::uint8_t> base64Text(const std::vector<std::uint8_t>& bytes,
                                     std::size_t lineLength = 0);

// `bytes` as hex text, two lower-case digits a byte.
std::vector<std::uint8_t> hexText(const std::vector<std::uint8_t>& bytes);

// A table that holds every byte value equally often, as lookup and translation tables do:
// `size` bytes, each block of 256 a different permutation of all values.
std::vector<std::uint8_t> flatTableBytes(std::size_t size);

struct TestImage {
    bool pe32 = false;                       // PE32 (Magic 0x10B) instead of PE32+ (0x20B)
    std::uint32_t e_lfanew = 0x81;           // odd on purpose: misaligned reads show under UBSan
    std::uint16_t Machine = 0;               // 0: 0x8664 for PE32+, 0x14C for PE32
    std::uint16_t Characteristics = 0x0022;  // executable, large-address aware
    std::vector<TestSection> sections = {TestSection{}};
    std::vector<TestImport> imports;  // non-empty: an ".idata" section is appended for them
    std::uint32_t debugDirectoryRva = 0;
    std::uint32_t debugDirectorySize = 0;
    // Non-empty: a ".didat" section is appended (after ".idata") with a delay-import table for
    // them in data directory 13: one ImgDelayDescr of 32 bytes per DLL and a zero one to close,
    // each with its name table and address table. `useOriginalFirstThunk` is not consulted:
    // delay-loaded names are always in the name table.
    std::vector<TestImport> delayImports;
    // The records of the first delay-load helpers: Attributes 0, and every address in them and
    // in their name tables a virtual address (ImageBase + RVA) instead of an RVA.
    bool delayVirtualAddresses = false;
    std::uint64_t ImageBase = 0;
};

// Offsets the builder uses. Section RVAs start at kFirstSectionRva and step by kSectionAlignment;
// raw data starts at kFirstRawOffset and steps by the data size rounded up to kFileAlignment.
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kFirstSectionRva = 0x1000;
constexpr std::uint32_t kFirstRawOffset = 0x400;

Bytes buildImage(const TestImage& layout);

// File offset of the NT headers (e_lfanew) of a built image.
std::uint32_t ntAt(const Bytes& image);
// File offset of the optional header and of the first section header.
std::uint32_t optionalHeaderAt(const Bytes& image);
std::uint32_t sectionTableAt(const Bytes& image);
// File offset of data-directory entry `index` (its VirtualAddress; Size follows at +4).
std::uint32_t dataDirectoryAt(const Bytes& image, int index);

// Writers that grow the image when needed.
void putLe16(Bytes& image, std::size_t at, std::uint16_t value);
void putLe32(Bytes& image, std::size_t at, std::uint32_t value);
void putLe64(Bytes& image, std::size_t at, std::uint64_t value);
void putBytes(Bytes& image, std::size_t at, const std::string& bytes);

// Writes `image` to `path`; true on success.
bool writeImageFile(const std::string& path, const Bytes& image);

// A folder of the test process's own below the system's temporary folder, made when missing
// and removed with its files when the process ends.
std::filesystem::path scratchFolder(const std::string& name);

// The path as UTF-8 text, the form the programs' file functions take.
std::string utf8Path(const std::filesystem::path& path);

// Runnable x64 console images whose only way to exit with code 42 is a call through the
// ExitProcess slot of their real import table: under a loader, exit code 42 shows that this
// table was the one loaded. The real table imports a cleaner's functions (KERNEL32:
// ExitProcess, CreateToolhelp32Snapshot, TerminateProcess, DeleteFileA; ADVAPI32:
// OpenSCManagerA); a decoy table that imports only ExitProcess and GetTickCount lies where a
// reader that maps the file differently from the loader would find the import directory.
enum class DecoyLayout {
    // A section whose raw data (0x1200 bytes) runs past its VirtualSize (0x100) over the next
    // section's addresses; the decoy lies in that spill, where the real table's RVA falls.
    RawDataPastVirtualSize,
    // The import section's PointerToRawData is 0x100 past a multiple of 0x200: the loader
    // rounds it down and finds the real table there; the decoy lies at the pointer as stored.
    UnalignedPointer,
    // No decoy: the real table where every reader finds it (the control case).
    Plain,
};

Bytes decoyImportImage(DecoyLayout layout);
// Runnable x64 console images whose imported VirtualAllocEx and WriteProcessMemory names have
// no terminating zero in the file: each name's last letter is the last byte of its section
// that the file supplies, and the file goes on with letters after it, so a reader of the file
// sees "VirtualAllocExAAAA...". The program calls both functions on its own process (it
// allocates a page of its own and writes four bytes into it) and exits with 42 only when both
// calls succeeded, so under a loader exit code 42 shows that both names were bound.
enum class ZeroTailLayout {
    // Each name ends where its section's raw data (0x200 bytes) ends and VirtualSize (0x400)
    // goes on: the loader zero-fills the rest of the section, so the name ends in memory.
    PastRawData,
    // Each name ends where its section's VirtualSize ends, inside the raw data and inside the
    // section's last page: whether the name ends in memory depends on whether the loader
    // copies the raw data past VirtualSize into that page.
    PastVirtualSize,
};

Bytes zeroTailImportImage(ZeroTailLayout layout);
// RVA of section `index` of a built image, read from its section table.
std::uint32_t sectionRvaOf(const Bytes& image, std::size_t index);

// Three sections of 0x200 raw bytes each at RVAs 0x1000, 0x2000, 0x3000 and file offsets
// 0x400, 0x600, 0x800; SizeOfHeaders 0x400; the file is 0xA00 bytes.
Bytes threeSections(bool pe32);

// Overwrites the placement fields of section header `index` of a built image.
void putSection(Bytes& image,
                int index,
                std::uint32_t virtualSize,
                std::uint32_t virtualAddress,
                std::uint32_t sizeOfRawData,
                std::uint32_t pointerToRawData);

// The built image of `layout` (by default a PE32+ image of one ".text" section) with one more
// section, ".rdata" (read-only data), whose raw data is `text`.
Bytes imageWithText(const std::string& text, TestImage layout = TestImage{});

// The ".idata" section of a built image with imports (always the builder's last section): the
// file offset of its header, its RVA and the file offset of its raw data.
struct Idata {
    std::size_t header;
    std::uint32_t rva;
    std::uint32_t raw;
};

Idata idataOf(const Bytes& image);

// Appends `data` at the end of the file, grows ".idata" (raw size and VirtualSize) over it and
// returns the RVA of `data`.
std::uint32_t appendToIdata(Bytes& image, const std::string& data);
std::uint32_t appendToIdata(Bytes& image, const Bytes& data);

// The bytes of a resource section loaded at `sectionRva` that holds `blobs` as resources of
// type `type`, ids 1, 2, ..., language 0x409, laid out as linkers lay them out: the three
// directory levels (type, name, language), the data entries, then each blob at a multiple of 8.
// Point data directory 2 (resources) at `sectionRva` to make the image describe them.
std::vector<std::uint8_t> resourceSectionBytes(std::uint32_t sectionRva,
                                               std::uint16_t type,
                                               const std::vector<std::vector<std::uint8_t>>& blobs);

// An import table made to cost a walker much work for a small file, in one ".idata" section of
// a PE32+ image. A first descriptor imports `plain` the usual way. Then `descriptors`
// descriptors have lookup tables that start at successive entries (0, 1, 2, ...) of one shared
// table of `thunks` thunks, so the walk reads about descriptors x thunks of them; thunk i leads
// to name i % names.size(), at RVA (entry start + (i / names.size()) % spread): with `spread`
// above 1 the thunks point into the middle of a name, at the suffixes of one long string. The
// hint/name entries lie `gap` bytes apart.
struct CostlyImports {
    std::vector<std::string> plain;
    std::vector<std::string> names;
    std::uint32_t gap = 0x10000;
    std::uint32_t thunks = 8192;
    std::uint32_t descriptors = 1;
    std::uint32_t spread = 1;
};

Bytes costlyImportImage(const CostlyImports& costly);

// A PE32 image of one descriptor whose `thunks` thunks each lead to a name of their own ("F"
// and six hex digits of the thunk's index), in slots of 12 bytes (as many as the power of two
// at or above `thunks`) in an order that jumps across the whole name area from one thunk to the
// next: a little under 2^22 thunks make a file of 64 MiB.
Bytes scatteredImportImage(std::uint32_t thunks);

// A PE32+ image of one section that claims `sectionSize` bytes of raw data from file offset
// 0x1000 on (and as many in memory); the file is the headers alone. Written with
// writeSparseImage, the file is `fileSize` bytes long with nothing stored past the headers.
Bytes hollowImage(std::uint32_t sectionSize);

// Writes `image` to `path` and extends the file to `fileSize` bytes without writing them: on
// file systems with sparse files the extension is a hole. True on success.
bool writeSparseImage(const std::string& path, const Bytes& image, std::uint64_t fileSize);
