// <windows.h> first, then every header of ours that a Windows file may want beside it: the PE
// records, the layout reader and the readers built on it must compile after Windows' own
// definitions and macros of the same names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>

#include "api_strings.h"
#include "byte_reader.h"
#include "certificate_table.h"
#include "file_evidence.h"
#include "file_stream.h"
#include "import_walk.h"
#include "import_walker.h"
#include "packer_check.h"
#include "pe_format.h"
#include "pe_image.h"
#include "pe_layout.h"
#include "section_check.h"

// Our records lie as Windows' headers lay them out: the same size and every field we read at
// the same offset.
#define SAME_FIELD(record, field) \
    static_assert(offsetof(pe::record, field) == offsetof(::record, field), #record "::" #field)

SAME_FIELD(IMAGE_DOS_HEADER, e_magic);
SAME_FIELD(IMAGE_DOS_HEADER, e_lfanew);
SAME_FIELD(IMAGE_FILE_HEADER, NumberOfSections);
SAME_FIELD(IMAGE_FILE_HEADER, SizeOfOptionalHeader);
SAME_FIELD(IMAGE_FILE_HEADER, Characteristics);
SAME_FIELD(IMAGE_OPTIONAL_HEADER64, Magic);
SAME_FIELD(IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint);
SAME_FIELD(IMAGE_OPTIONAL_HEADER64, SectionAlignment);
SAME_FIELD(IMAGE_OPTIONAL_HEADER64, FileAlignment);
SAME_FIELD(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders);
SAME_FIELD(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
SAME_FIELD(IMAGE_OPTIONAL_HEADER64, DataDirectory);
SAME_FIELD(IMAGE_OPTIONAL_HEADER32, Magic);
SAME_FIELD(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint);
SAME_FIELD(IMAGE_OPTIONAL_HEADER32, SectionAlignment);
SAME_FIELD(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
SAME_FIELD(IMAGE_OPTIONAL_HEADER32, DataDirectory);
SAME_FIELD(IMAGE_NT_HEADERS64, FileHeader);
SAME_FIELD(IMAGE_NT_HEADERS64, OptionalHeader);
SAME_FIELD(IMAGE_SECTION_HEADER, VirtualAddress);
SAME_FIELD(IMAGE_SECTION_HEADER, SizeOfRawData);
SAME_FIELD(IMAGE_SECTION_HEADER, PointerToRawData);
SAME_FIELD(IMAGE_SECTION_HEADER, Characteristics);
SAME_FIELD(IMAGE_IMPORT_DESCRIPTOR, Name);
SAME_FIELD(IMAGE_IMPORT_DESCRIPTOR, FirstThunk);
SAME_FIELD(IMAGE_COR20_HEADER, MetaData);
SAME_FIELD(IMAGE_COR20_HEADER, Flags);
SAME_FIELD(IMAGE_COR20_HEADER, Resources);
SAME_FIELD(IMAGE_COR20_HEADER, ManagedNativeHeader);

TEST(PeFormat, RecordsAndConstantsMatchWindows) {
    EXPECT_EQ(sizeof(pe::IMAGE_DOS_HEADER), sizeof(::IMAGE_DOS_HEADER));
    EXPECT_EQ(sizeof(pe::IMAGE_FILE_HEADER), sizeof(::IMAGE_FILE_HEADER));
    EXPECT_EQ(sizeof(pe::IMAGE_OPTIONAL_HEADER64), sizeof(::IMAGE_OPTIONAL_HEADER64));
    EXPECT_EQ(sizeof(pe::IMAGE_OPTIONAL_HEADER32), sizeof(::IMAGE_OPTIONAL_HEADER32));
    EXPECT_EQ(sizeof(pe::IMAGE_NT_HEADERS64), sizeof(::IMAGE_NT_HEADERS64));
    EXPECT_EQ(sizeof(pe::IMAGE_SECTION_HEADER), sizeof(::IMAGE_SECTION_HEADER));
    EXPECT_EQ(sizeof(pe::IMAGE_IMPORT_DESCRIPTOR), sizeof(::IMAGE_IMPORT_DESCRIPTOR));
    EXPECT_EQ(sizeof(pe::IMAGE_COR20_HEADER), sizeof(::IMAGE_COR20_HEADER));

    EXPECT_EQ(pe::kDirectoryCount, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
    EXPECT_EQ(pe::kExportDirectory, IMAGE_DIRECTORY_ENTRY_EXPORT);
    EXPECT_EQ(pe::kImportDirectory, IMAGE_DIRECTORY_ENTRY_IMPORT);
    EXPECT_EQ(pe::kResourceDirectory, IMAGE_DIRECTORY_ENTRY_RESOURCE);
    EXPECT_EQ(pe::kExceptionDirectory, IMAGE_DIRECTORY_ENTRY_EXCEPTION);
    EXPECT_EQ(pe::kSecurityDirectory, IMAGE_DIRECTORY_ENTRY_SECURITY);
    EXPECT_EQ(pe::kBaseRelocationDirectory, IMAGE_DIRECTORY_ENTRY_BASERELOC);
    EXPECT_EQ(pe::kDebugDirectory, IMAGE_DIRECTORY_ENTRY_DEBUG);
    EXPECT_EQ(pe::kArchitectureDirectory, IMAGE_DIRECTORY_ENTRY_ARCHITECTURE);
    EXPECT_EQ(pe::kGlobalPointerDirectory, IMAGE_DIRECTORY_ENTRY_GLOBALPTR);
    EXPECT_EQ(pe::kTlsDirectory, IMAGE_DIRECTORY_ENTRY_TLS);
    EXPECT_EQ(pe::kLoadConfigDirectory, IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG);
    EXPECT_EQ(pe::kBoundImportDirectory, IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT);
    EXPECT_EQ(pe::kImportAddressDirectory, IMAGE_DIRECTORY_ENTRY_IAT);
    EXPECT_EQ(pe::kDelayImportDirectory, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
    EXPECT_EQ(pe::kRuntimeDirectory, IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR);
    EXPECT_EQ(pe::kReservedDirectory + 1, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
    EXPECT_EQ(pe::kDosSignature, IMAGE_DOS_SIGNATURE);
    EXPECT_EQ(pe::kNtSignature, static_cast<std::uint32_t>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(pe::kPe32Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_EQ(pe::kPe32PlusMagic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(pe::kFileDll, IMAGE_FILE_DLL);
    EXPECT_EQ(pe::kSectionCode, static_cast<std::uint32_t>(IMAGE_SCN_CNT_CODE));
    EXPECT_EQ(pe::kSectionExecute, static_cast<std::uint32_t>(IMAGE_SCN_MEM_EXECUTE));
    EXPECT_EQ(pe::kSectionRead, static_cast<std::uint32_t>(IMAGE_SCN_MEM_READ));
    EXPECT_EQ(pe::kSectionWrite, static_cast<std::uint32_t>(IMAGE_SCN_MEM_WRITE));
}
