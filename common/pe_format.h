#pragma once

#include <cstdint>

// PE/COFF records with the published names and layout. They only describe where fields lie:
// the code holds typed pointers into an image buffer as positions and reads every field with
// le16/le32 at an offset, never through the struct, so alignment and host byte order never
// matter. All multi-byte fields are little-endian.
//
// They live in namespace pe, so a file may include <windows.h> beside them: the records keep
// the published names (pe::IMAGE_NT_HEADERS64 is not ::IMAGE_NT_HEADERS64), and the constants,
// which <windows.h> defines as macros, take names of our own, each beside its published name.

namespace pe {

#pragma pack(push, 1)

struct IMAGE_DOS_HEADER {
    std::uint16_t e_magic;
    std::uint16_t e_cblp;
    std::uint16_t e_cp;
    std::uint16_t e_crlc;
    std::uint16_t e_cparhdr;
    std::uint16_t e_minalloc;
    std::uint16_t e_maxalloc;
    std::uint16_t e_ss;
    std::uint16_t e_sp;
    std::uint16_t e_csum;
    std::uint16_t e_ip;
    std::uint16_t e_cs;
    std::uint16_t e_lfarlc;
    std::uint16_t e_ovno;
    std::uint16_t e_res[4];
    std::uint16_t e_oemid;
    std::uint16_t e_oeminfo;
    std::uint16_t e_res2[10];
    std::int32_t e_lfanew;
};

struct IMAGE_FILE_HEADER {
    std::uint16_t Machine;
    std::uint16_t NumberOfSections;
    std::uint32_t TimeDateStamp;
    std::uint32_t PointerToSymbolTable;
    std::uint32_t NumberOfSymbols;
    std::uint16_t SizeOfOptionalHeader;
    std::uint16_t Characteristics;
};

struct IMAGE_DATA_DIRECTORY {
    std::uint32_t VirtualAddress;
    std::uint32_t Size;
};

// The data directories by index, as the optional header's array holds them.
constexpr int kDirectoryCount = 16;          // IMAGE_NUMBEROF_DIRECTORY_ENTRIES
constexpr int kExportDirectory = 0;          // IMAGE_DIRECTORY_ENTRY_EXPORT
constexpr int kImportDirectory = 1;          // IMAGE_DIRECTORY_ENTRY_IMPORT
constexpr int kResourceDirectory = 2;        // IMAGE_DIRECTORY_ENTRY_RESOURCE
constexpr int kExceptionDirectory = 3;       // IMAGE_DIRECTORY_ENTRY_EXCEPTION
constexpr int kSecurityDirectory = 4;        // IMAGE_DIRECTORY_ENTRY_SECURITY (a file offset)
constexpr int kBaseRelocationDirectory = 5;  // IMAGE_DIRECTORY_ENTRY_BASERELOC
constexpr int kDebugDirectory = 6;           // IMAGE_DIRECTORY_ENTRY_DEBUG
constexpr int kArchitectureDirectory = 7;    // IMAGE_DIRECTORY_ENTRY_ARCHITECTURE (reserved)
constexpr int kGlobalPointerDirectory = 8;   // IMAGE_DIRECTORY_ENTRY_GLOBALPTR
constexpr int kTlsDirectory = 9;             // IMAGE_DIRECTORY_ENTRY_TLS
constexpr int kLoadConfigDirectory = 10;     // IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG
constexpr int kBoundImportDirectory = 11;    // IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT
constexpr int kImportAddressDirectory = 12;  // IMAGE_DIRECTORY_ENTRY_IAT
constexpr int kDelayImportDirectory = 13;    // IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT
constexpr int kRuntimeDirectory = 14;        // IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR
constexpr int kReservedDirectory = 15;       // the last entry, which the format keeps zero

struct IMAGE_OPTIONAL_HEADER64 {
    std::uint16_t Magic;
    std::uint8_t MajorLinkerVersion;
    std::uint8_t MinorLinkerVersion;
    std::uint32_t SizeOfCode;
    std::uint32_t SizeOfInitializedData;
    std::uint32_t SizeOfUninitializedData;
    std::uint32_t AddressOfEntryPoint;
    std::uint32_t BaseOfCode;
    std::uint64_t ImageBase;
    std::uint32_t SectionAlignment;
    std::uint32_t FileAlignment;
    std::uint16_t MajorOperatingSystemVersion;
    std::uint16_t MinorOperatingSystemVersion;
    std::uint16_t MajorImageVersion;
    std::uint16_t MinorImageVersion;
    std::uint16_t MajorSubsystemVersion;
    std::uint16_t MinorSubsystemVersion;
    std::uint32_t Win32VersionValue;
    std::uint32_t SizeOfImage;
    std::uint32_t SizeOfHeaders;
    std::uint32_t CheckSum;
    std::uint16_t Subsystem;
    std::uint16_t DllCharacteristics;
    std::uint64_t SizeOfStackReserve;
    std::uint64_t SizeOfStackCommit;
    std::uint64_t SizeOfHeapReserve;
    std::uint64_t SizeOfHeapCommit;
    std::uint32_t LoaderFlags;
    std::uint32_t NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[kDirectoryCount];
};

// The PE32 optional header: BaseOfData follows BaseOfCode and five fields are 32 bits wide, so
// the data directories start 16 bytes earlier than in PE32+.
struct IMAGE_OPTIONAL_HEADER32 {
    std::uint16_t Magic;
    std::uint8_t MajorLinkerVersion;
    std::uint8_t MinorLinkerVersion;
    std::uint32_t SizeOfCode;
    std::uint32_t SizeOfInitializedData;
    std::uint32_t SizeOfUninitializedData;
    std::uint32_t AddressOfEntryPoint;
    std::uint32_t BaseOfCode;
    std::uint32_t BaseOfData;
    std::uint32_t ImageBase;
    std::uint32_t SectionAlignment;
    std::uint32_t FileAlignment;
    std::uint16_t MajorOperatingSystemVersion;
    std::uint16_t MinorOperatingSystemVersion;
    std::uint16_t MajorImageVersion;
    std::uint16_t MinorImageVersion;
    std::uint16_t MajorSubsystemVersion;
    std::uint16_t MinorSubsystemVersion;
    std::uint32_t Win32VersionValue;
    std::uint32_t SizeOfImage;
    std::uint32_t SizeOfHeaders;
    std::uint32_t CheckSum;
    std::uint16_t Subsystem;
    std::uint16_t DllCharacteristics;
    std::uint32_t SizeOfStackReserve;
    std::uint32_t SizeOfStackCommit;
    std::uint32_t SizeOfHeapReserve;
    std::uint32_t SizeOfHeapCommit;
    std::uint32_t LoaderFlags;
    std::uint32_t NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[kDirectoryCount];
};

struct IMAGE_NT_HEADERS64 {
    std::uint32_t Signature;
    IMAGE_FILE_HEADER FileHeader;
    IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};

struct IMAGE_SECTION_HEADER {
    std::uint8_t Name[8];
    std::uint32_t VirtualSize;
    std::uint32_t VirtualAddress;
    std::uint32_t SizeOfRawData;
    std::uint32_t PointerToRawData;
    std::uint32_t PointerToRelocations;
    std::uint32_t PointerToLinenumbers;
    std::uint16_t NumberOfRelocations;
    std::uint16_t NumberOfLinenumbers;
    std::uint32_t Characteristics;
};

struct IMAGE_IMPORT_DESCRIPTOR {
    std::uint32_t OriginalFirstThunk;
    std::uint32_t TimeDateStamp;
    std::uint32_t ForwarderChain;
    std::uint32_t Name;
    std::uint32_t FirstThunk;
};

// The resource tree: directories of entries, three levels deep (type, name, language), whose
// leaves are data entries. Offsets in entries count from the start of the root directory; the
// high bit of OffsetToData marks a subdirectory, that of Name a name string instead of an id.
struct IMAGE_RESOURCE_DIRECTORY {
    std::uint32_t Characteristics;
    std::uint32_t TimeDateStamp;
    std::uint16_t MajorVersion;
    std::uint16_t MinorVersion;
    std::uint16_t NumberOfNamedEntries;
    std::uint16_t NumberOfIdEntries;
};

struct IMAGE_RESOURCE_DIRECTORY_ENTRY {
    std::uint32_t Name;
    std::uint32_t OffsetToData;
};

struct IMAGE_RESOURCE_DATA_ENTRY {
    std::uint32_t OffsetToData;  // an RVA, not an offset from the root
    std::uint32_t Size;
    std::uint32_t CodePage;
    std::uint32_t Reserved;
};

// The CLI header (IMAGE_COR20_HEADER) that data directory 14 points at: what a .NET program
// holds beside its native headers.
struct IMAGE_COR20_HEADER {
    std::uint32_t cb;
    std::uint16_t MajorRuntimeVersion;
    std::uint16_t MinorRuntimeVersion;
    IMAGE_DATA_DIRECTORY MetaData;
    std::uint32_t Flags;
    std::uint32_t EntryPointToken;  // or EntryPointRVA
    IMAGE_DATA_DIRECTORY Resources;
    IMAGE_DATA_DIRECTORY StrongNameSignature;
    IMAGE_DATA_DIRECTORY CodeManagerTable;
    IMAGE_DATA_DIRECTORY VTableFixups;
    IMAGE_DATA_DIRECTORY ExportAddressTableJumps;
    IMAGE_DATA_DIRECTORY ManagedNativeHeader;
};

#pragma pack(pop)

static_assert(sizeof(IMAGE_RESOURCE_DIRECTORY) == 16 &&
                  sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY) == 8 &&
                  sizeof(IMAGE_RESOURCE_DATA_ENTRY) == 16,
              "resource records");
constexpr std::uint32_t kResourceSubdirectory = 0x80000000;  // IMAGE_RESOURCE_DATA_IS_DIRECTORY
constexpr std::uint32_t kResourceNameIsString = 0x80000000;  // IMAGE_RESOURCE_NAME_IS_STRING
constexpr std::uint32_t kResourceTypeRcdata = 10;            // RT_RCDATA

static_assert(sizeof(IMAGE_DOS_HEADER) == 64 && alignof(IMAGE_DOS_HEADER) == 1, "DOS header");
static_assert(sizeof(IMAGE_FILE_HEADER) == 20 && alignof(IMAGE_FILE_HEADER) == 1, "file header");
static_assert(sizeof(IMAGE_OPTIONAL_HEADER64) == 240 && alignof(IMAGE_OPTIONAL_HEADER64) == 1,
              "PE32+ optional header");
static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 224 && alignof(IMAGE_OPTIONAL_HEADER32) == 1,
              "PE32 optional header");
static_assert(sizeof(IMAGE_NT_HEADERS64) == 264 && alignof(IMAGE_NT_HEADERS64) == 1, "NT headers");
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40 && alignof(IMAGE_SECTION_HEADER) == 1,
              "section header");
static_assert(sizeof(IMAGE_COR20_HEADER) == 72 && alignof(IMAGE_COR20_HEADER) == 1, "CLI header");
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == 20 && alignof(IMAGE_IMPORT_DESCRIPTOR) == 1,
              "import descriptor");

constexpr std::uint16_t kDosSignature = 0x5A4D;     // IMAGE_DOS_SIGNATURE "MZ"
constexpr std::uint32_t kNtSignature = 0x00004550;  // IMAGE_NT_SIGNATURE "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;         // IMAGE_NT_OPTIONAL_HDR32_MAGIC
constexpr std::uint16_t kPe32PlusMagic = 0x20B;     // IMAGE_NT_OPTIONAL_HDR64_MAGIC

constexpr std::uint16_t kFileDll = 0x2000;             // IMAGE_FILE_DLL
constexpr std::uint32_t kSectionCode = 0x00000020;     // IMAGE_SCN_CNT_CODE
constexpr std::uint32_t kSectionExecute = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr std::uint32_t kSectionRead = 0x40000000;     // IMAGE_SCN_MEM_READ
constexpr std::uint32_t kSectionWrite = 0x80000000;    // IMAGE_SCN_MEM_WRITE

}  // namespace pe
