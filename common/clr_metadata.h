#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "pe_layout.h"

// The reader of a .NET assembly's metadata: what a managed program calls lies there, not in its
// import table (which holds only mscoree.dll!_CorExeMain). It reads, through the layout's
// positioned reads and the loader's mapping (mapRva), the CLI header (data directory 14), the
// metadata root and its stream headers, the table stream's row counts and column sizes, and
// the rows of TypeRef, MethodDef, MemberRef, ModuleRef and ImplMap, and scans the user-string
// heap for one WMI class name.
//
// The rules:
//  - The image is managed when it declares data directory 14 (declaredDirectory: the loader
//    ignores entries past NumberOfRvaAndSizes) with a non-zero VirtualAddress.
//  - The metadata span (the CLI header's MetaData RVA and Size) is read as the loader maps it:
//    file bytes, and zeros in a section's zero-filled tail. A span that is not wholly mapped,
//    or is larger than the file, makes the assembly Unreadable: the runtime refuses metadata
//    it cannot see whole, and no real assembly has more metadata than file.
//  - The root must start with "BSJB"; every stream must lie inside the span; a later stream of
//    the same name replaces an earlier one, as the runtime takes them. "#~" and "#-" are both
//    table streams. Rows of all tables before ImplMap must fit inside the table stream.
//  - Column widths follow the format: heap indexes 4 bytes when their HeapSizes bit is set,
//    simple table indexes 4 bytes from 2^16 rows on, coded indexes 4 bytes when the largest
//    table they can name has 2^(16 - tag bits) rows or more. Counts are 32-bit; products are
//    taken in 64 bits and checked against the stream before any row is read.
//  - A name is a #Strings entry up to its zero byte. An index past the heap, a name without a
//    zero inside the heap or longer than kMaxClrNameLength leaves its row unresolved: the row
//    is skipped (counted in skippedRows) and the walk goes on.
//  - Each ImplMap row is a platform call: (ModuleRef name, ImportName). An empty ImportName
//    takes the name of the method it forwards (MemberForwarded), the name the runtime's
//    binding falls back to. Unless the row asks for exact spelling (PInvokeAttributes
//    NoMangle, 0x0001), the runtime also tries the name with "A" (ANSI, or no character set
//    given) or "W" (Unicode, Auto) appended, and binds whichever the DLL exports.
//  - Each MemberRef row is a member reference. When its parent (MemberRefParent) is a TypeRef,
//    the type's namespace and name come with it; a TypeRef nested in another (ResolutionScope
//    a TypeRef) keeps its name and gets an empty namespace, since only a top-level type has the
//    namespace it names. Members of other parents (TypeDef, ModuleRef, MethodDef, TypeSpec)
//    are kept with an empty namespace and type: they belong to the assembly itself or to a
//    generic instantiation, never to a framework type by name.
//  - At most kMaxClrEntries rows are kept and kMaxClrNameBytes bytes of names copied; a read
//    that reaches either bound stops and says TooLarge, and its lists are not the whole table.

// Names longer than this are no names of the framework or of a DLL export; never read whole.
constexpr std::size_t kMaxClrNameLength = 1024;
// Rows kept (platform calls and member references together): the largest framework assemblies
// hold a few thousand member references (Mono's System.dll 4,107, mscorlib 3,490), and every
// row kept costs about 100 bytes.
constexpr std::size_t kMaxClrEntries = std::size_t{1} << 18;
// User strings kept (see ManagedImports::userStrings).
constexpr std::size_t kMaxClrUserStrings = std::size_t{1} << 16;
// Bytes of names copied into the lists in all.
constexpr std::size_t kMaxClrNameBytes = std::size_t{32} << 20;
// The metadata is held in memory while it is read: the largest framework assembly's is a few
// MiB. Larger metadata is not read (TooLarge, with empty lists).
constexpr std::uint32_t kMaxClrMetadataSize = std::uint32_t{256} << 20;

struct PlatformCall {
    std::string module;  // the ModuleRef name as stored ("kernel32.dll", "KERNEL32", ...)
    std::string name;    // the entry point the runtime looks up first
    // The entry point's other spelling the runtime tries ("A" or "W" appended), or empty when
    // the row asks for exact spelling.
    std::string suffixed;
};

struct MemberReference {
    std::string typeNamespace;  // "System.Diagnostics"; empty unless the parent is a TypeRef
    std::string typeName;       // "Process"
    std::string member;         // "Kill", ".ctor", "get_Handle"
};

enum class ClrRead {
    NotManaged,  // no CLI header: not a .NET assembly
    Read,        // every row of the tables read (unresolved rows skipped)
    // The read stopped at kMaxClrEntries or kMaxClrNameBytes, or did not start: metadata over
    // kMaxClrMetadataSize, or memory ran out ("out of memory").
    TooLarge,
    Unreadable,  // a CLI header whose metadata the runtime could not load; see `reason`
};

struct ManagedImports {
    ClrRead status = ClrRead::NotManaged;
    // Unreadable, and TooLarge before any row: what stopped the read ("no metadata root
    // signature", "metadata over the size bound", ...); empty otherwise.
    std::string reason;
    std::vector<PlatformCall> platformCalls;  // ImplMap rows, in table order
    std::vector<MemberReference> members;     // MemberRef rows, in table order
    // A user string (ldstr's heap, #US) names the WMI class Win32_Process as a whole word,
    // ignoring ASCII case as WQL does.
    bool wmiProcessClass = false;
    // The user strings (#US) that may name a type or a member for reflection: ASCII letters,
    // digits and the characters of type names ('.', '_', '`', '+') and assembly-qualified ones
    // (',', ' ' and '='), at most kMaxClrNameLength units each, in heap order; at most
    // kMaxClrUserStrings of them and kMaxClrNameBytes bytes in all (the walk stops there).
    std::vector<std::string> userStrings;
    // Rows whose names or indexes did not resolve.
    std::size_t skippedRows = 0;
};

// Reads the managed imports of the image that `layout` describes, through `read`.
ManagedImports readManagedImports(const PeLayout& layout, const ReadAt& read);
