#include "clr_metadata.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>

#include "ascii.h"

namespace {

constexpr std::uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
// Stream names are at most 32 bytes with their zero.
constexpr std::size_t kMaxStreamName = 32;

// Table numbers (the high byte of a metadata token).
constexpr int kModule = 0x00;
constexpr int kTypeRef = 0x01;
constexpr int kTypeDef = 0x02;
constexpr int kField = 0x04;
constexpr int kMethodDef = 0x06;
constexpr int kParam = 0x08;
constexpr int kInterfaceImpl = 0x09;
constexpr int kMemberRef = 0x0A;
constexpr int kDeclSecurity = 0x0E;
constexpr int kStandAloneSig = 0x11;
constexpr int kEvent = 0x14;
constexpr int kProperty = 0x17;
constexpr int kModuleRef = 0x1A;
constexpr int kTypeSpec = 0x1B;
constexpr int kImplMap = 0x1C;
constexpr int kAssembly = 0x20;
constexpr int kAssemblyRef = 0x23;
constexpr int kFile = 0x26;
constexpr int kExportedType = 0x27;
constexpr int kManifestResource = 0x28;
constexpr int kGenericParam = 0x2A;
constexpr int kMethodSpec = 0x2B;
constexpr int kGenericParamConstraint = 0x2C;
constexpr int kNoTable = -1;  // a tag value the format leaves unused

// HeapSizes bits: 4-byte #Strings, #GUID and #Blob indexes; 4 bytes of extra data after the
// row counts.
constexpr std::uint8_t kWideStrings = 0x01;
constexpr std::uint8_t kWideGuids = 0x02;
constexpr std::uint8_t kWideBlobs = 0x04;
constexpr std::uint8_t kExtraData = 0x40;

// PInvokeAttributes.
constexpr std::uint16_t kNoMangle = 0x0001;
constexpr std::uint16_t kCharSetMask = 0x0006;
constexpr std::uint16_t kCharSetUnicode = 0x0004;
constexpr std::uint16_t kCharSetAuto = 0x0006;

struct CodedKind {
    int tagBits;
    std::array<int, 32> tables;  // by tag; only the first 1 << tagBits count
};

enum Coded {
    TypeDefOrRef,
    HasConstant,
    HasCustomAttribute,
    HasFieldMarshal,
    HasDeclSecurity,
    MemberRefParent,
    HasSemantics,
    MethodDefOrRef,
    MemberForwarded,
    Implementation,
    CustomAttributeType,
    ResolutionScope,
    TypeOrMethodDef,
};

constexpr int x = kNoTable;
const CodedKind kCoded[] = {
    {2, {kTypeDef, kTypeRef, kTypeSpec, x}},
    {2, {kField, kParam, kProperty, x}},
    {5,
     {kMethodDef,
      kField,
      kTypeRef,
      kTypeDef,
      kParam,
      kInterfaceImpl,
      kMemberRef,
      kModule,
      kDeclSecurity,
      kProperty,
      kEvent,
      kStandAloneSig,
      kModuleRef,
      kTypeSpec,
      kAssembly,
      kAssemblyRef,
      kFile,
      kExportedType,
      kManifestResource,
      kGenericParam,
      kGenericParamConstraint,
      kMethodSpec,
      x,
      x,
      x,
      x,
      x,
      x,
      x,
      x,
      x,
      x}},
    {1, {kField, kParam}},
    {2, {kTypeDef, kMethodDef, kAssembly, x}},
    {3, {kTypeDef, kTypeRef, kModuleRef, kMethodDef, kTypeSpec, x, x, x}},
    {1, {kEvent, kProperty}},
    {1, {kMethodDef, kMemberRef}},
    {1, {kField, kMethodDef}},
    {2, {kFile, kAssemblyRef, kExportedType, x}},
    {3, {x, x, kMethodDef, kMemberRef, x, x, x, x}},
    {2, {kModule, kModuleRef, kAssemblyRef, kTypeRef}},
    {1, {kTypeDef, kMethodDef}},
};

// A column: fixed 2 or 4 bytes, a heap index, a simple index into a table, or a coded index.
enum class Col : std::uint8_t { U16, U32, String, Guid, Blob, Table, Coded };
struct Column {
    Col kind;
    int arg;  // Table: the table; Coded: the Coded kind
};

constexpr Column u16{Col::U16, 0};
constexpr Column u32{Col::U32, 0};
constexpr Column str{Col::String, 0};
constexpr Column guid{Col::Guid, 0};
constexpr Column blob{Col::Blob, 0};
constexpr Column table(int t) {
    return Column{Col::Table, t};
}
constexpr Column coded(Coded c) {
    return Column{Col::Coded, c};
}

// The columns of tables 0x00 to 0x1C (ImplMap), the last one this reader needs: every table
// before it decides where it starts.
const std::vector<Column> kSchema[kImplMap + 1] = {
    {u16, str, guid, guid, guid},                                            // 0x00 Module
    {coded(ResolutionScope), str, str},                                      // 0x01 TypeRef
    {u32, str, str, coded(TypeDefOrRef), table(kField), table(kMethodDef)},  // 0x02 TypeDef
    {table(kField)},                                                         // 0x03 FieldPtr
    {u16, str, blob},                                                        // 0x04 Field
    {table(kMethodDef)},                                                     // 0x05 MethodPtr
    {u32, u16, u16, str, blob, table(kParam)},                               // 0x06 MethodDef
    {table(kParam)},                                                         // 0x07 ParamPtr
    {u16, u16, str},                                                         // 0x08 Param
    {table(kTypeDef), coded(TypeDefOrRef)},                                  // 0x09 InterfaceImpl
    {coded(MemberRefParent), str, blob},                                     // 0x0A MemberRef
    {u16, coded(HasConstant), blob},                                         // 0x0B Constant
    {coded(HasCustomAttribute), coded(CustomAttributeType), blob},           // 0x0C CustomAttribute
    {coded(HasFieldMarshal), blob},                                          // 0x0D FieldMarshal
    {u16, coded(HasDeclSecurity), blob},                                     // 0x0E DeclSecurity
    {u16, u32, table(kTypeDef)},                                             // 0x0F ClassLayout
    {u32, table(kField)},                                                    // 0x10 FieldLayout
    {blob},                                                                  // 0x11 StandAloneSig
    {table(kTypeDef), table(kEvent)},                                        // 0x12 EventMap
    {table(kEvent)},                                                         // 0x13 EventPtr
    {u16, str, coded(TypeDefOrRef)},                                         // 0x14 Event
    {table(kTypeDef), table(kProperty)},                                     // 0x15 PropertyMap
    {table(kProperty)},                                                      // 0x16 PropertyPtr
    {u16, str, blob},                                                        // 0x17 Property
    {u16, table(kMethodDef), coded(HasSemantics)},                           // 0x18 MethodSemantics
    {table(kTypeDef), coded(MethodDefOrRef), coded(MethodDefOrRef)},         // 0x19 MethodImpl
    {str},                                                                   // 0x1A ModuleRef
    {blob},                                                                  // 0x1B TypeSpec
    {u16, coded(MemberForwarded), str, table(kModuleRef)},                   // 0x1C ImplMap
};

struct Span {
    std::uint64_t offset = 0;  // inside the metadata
    std::uint64_t size = 0;
    bool present = false;
};

// One table's place in the table stream and its columns' offsets and widths.
struct Table {
    std::uint32_t rows = 0;
    std::uint64_t at = 0;  // offset of the first row inside the metadata
    std::uint32_t rowSize = 0;
    std::array<std::uint32_t, 6> columnAt{};
    std::array<std::uint32_t, 6> columnWidth{};
};

class MetadataReader {
   public:
    MetadataReader(ByteView metadata, ManagedImports& out) : md_(metadata), out_(out) {}

    void read() {
        if (!readRoot() || !readTableStream()) {
            out_.status = ClrRead::Unreadable;
            return;
        }
        out_.status = ClrRead::Read;
        scanUserStrings();
        if (!readImplMap() || !readMemberRefs()) {
            out_.status = ClrRead::TooLarge;
        }
    }

   private:
    bool fail(const char* reason) {
        out_.reason = reason;
        return false;
    }

    bool readRoot() {
        if (!fitsIn(md_, 0, 16) || le32(md_, 0) != kMetadataSignature) {
            return fail("no metadata root signature");
        }
        const std::uint64_t versionLength = le32(md_, 12);
        const std::uint64_t flagsAt = 16 + versionLength;
        if (!fitsIn(md_, flagsAt, 4)) {
            return fail("metadata root ends early");
        }
        const std::uint16_t streams = le16(md_, static_cast<std::size_t>(flagsAt + 2));
        std::uint64_t at = flagsAt + 4;
        for (std::uint16_t i = 0; i < streams; ++i) {
            if (!fitsIn(md_, at, 8)) {
                return fail("stream headers end early");
            }
            Span span;
            span.offset = le32(md_, static_cast<std::size_t>(at));
            span.size = le32(md_, static_cast<std::size_t>(at + 4));
            span.present = true;
            const std::uint64_t nameAt = at + 8;
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
                kMaxStreamName, nameAt <= md_.size() ? md_.size() - nameAt : 0));
            const auto* name = md_.data() + nameAt;
            const void* zero = room == 0 ? nullptr : std::memchr(name, 0, room);
            if (zero == nullptr) {
                return fail("stream name not terminated");
            }
            const auto nameLength =
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - name);
            if (!fitsIn(md_, span.offset, span.size)) {
                return fail("stream past the metadata");
            }
            const std::string streamName(reinterpret_cast<const char*>(name), nameLength);
            if (streamName == "#~" || streamName == "#-") {
                tableStream_ = span;
            } else if (streamName == "#Strings") {
                strings_ = span;
            } else if (streamName == "#US") {
                userStrings_ = span;
            }
            // The name with its zero, padded to a multiple of 4.
            at = nameAt + ((nameLength + 1 + 3) & ~std::size_t{3});
        }
        if (!tableStream_.present) {
            return fail("no table stream");
        }
        return true;
    }

    std::uint32_t codedWidth(int kind) const {
        const CodedKind& c = kCoded[kind];
        std::uint32_t largest = 0;
        for (int tag = 0; tag < (1 << c.tagBits); ++tag) {
            if (c.tables[static_cast<std::size_t>(tag)] != kNoTable) {
                largest = std::max(
                    largest,
                    rows_[static_cast<std::size_t>(c.tables[static_cast<std::size_t>(tag)])]);
            }
        }
        return largest < (std::uint32_t{1} << (16 - c.tagBits)) ? 2 : 4;
    }

    std::uint32_t columnWidth(const Column& column) const {
        switch (column.kind) {
            case Col::U16:
                return 2;
            case Col::U32:
                return 4;
            case Col::String:
                return (heapSizes_ & kWideStrings) != 0 ? 4 : 2;
            case Col::Guid:
                return (heapSizes_ & kWideGuids) != 0 ? 4 : 2;
            case Col::Blob:
                return (heapSizes_ & kWideBlobs) != 0 ? 4 : 2;
            case Col::Table:
                return rows_[static_cast<std::size_t>(column.arg)] < 0x10000 ? 2 : 4;
            case Col::Coded:
                return codedWidth(column.arg);
        }
        return 4;
    }

    bool readTableStream() {
        const std::uint64_t base = tableStream_.offset;
        if (tableStream_.size < 24) {
            return fail("table stream too short");
        }
        heapSizes_ = md_[static_cast<std::size_t>(base + 6)];
        const std::uint64_t valid = le64(md_, static_cast<std::size_t>(base + 8));
        std::uint64_t at = 24;
        for (int t = 0; t < 64; ++t) {
            if ((valid >> t & 1) == 0) {
                continue;
            }
            if (at + 4 > tableStream_.size) {
                return fail("row counts past the table stream");
            }
            rows_[static_cast<std::size_t>(t)] = le32(md_, static_cast<std::size_t>(base + at));
            at += 4;
        }
        if ((heapSizes_ & kExtraData) != 0) {
            at += 4;
        }
        for (int t = 0; t <= kImplMap; ++t) {
            Table& table = tables_[static_cast<std::size_t>(t)];
            table.rows = rows_[static_cast<std::size_t>(t)];
            std::uint32_t width = 0;
            const std::vector<Column>& columns = kSchema[t];
            for (std::size_t c = 0; c < columns.size(); ++c) {
                table.columnAt[c] = width;
                table.columnWidth[c] = columnWidth(columns[c]);
                width += table.columnWidth[c];
            }
            table.rowSize = width;
            table.at = base + at;
            // Rows * size fits in 64 bits (32 * 5 bits); compared with the room left.
            const std::uint64_t bytes = std::uint64_t{table.rows} * width;
            if (at > tableStream_.size || bytes > tableStream_.size - at) {
                return fail("tables run past the table stream");
            }
            at += bytes;
        }
        return true;
    }

    // Column `c` of row `row` (1-based) of table `t`; the table was proved to fit.
    std::uint32_t cell(int t, std::uint32_t row, std::size_t c) const {
        const Table& table = tables_[static_cast<std::size_t>(t)];
        const auto at = static_cast<std::size_t>(table.at + std::uint64_t{row - 1} * table.rowSize +
                                                 table.columnAt[c]);
        return table.columnWidth[c] == 2 ? le16(md_, at) : le32(md_, at);
    }

    // The #Strings entry at `index`, up to its zero; false when the index lies past the heap
    // or the name does not end inside it within kMaxClrNameLength bytes.
    bool name(std::uint32_t index, std::string& text) const {
        if (!strings_.present || index >= strings_.size) {
            return false;
        }
        const std::size_t room = static_cast<std::size_t>(
            std::min<std::uint64_t>(strings_.size - index, kMaxClrNameLength + 1));
        const std::uint8_t* start = md_.data() + strings_.offset + index;
        const void* zero = std::memchr(start, 0, room);
        if (zero == nullptr) {
            return false;
        }
        text.assign(reinterpret_cast<const char*>(start),
                    static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start));
        return true;
    }

    // Counts a kept row and its name bytes against the bounds; false when one is passed.
    bool keep(std::size_t nameBytes) {
        ++entries_;
        nameBytes_ += nameBytes;
        return entries_ <= kMaxClrEntries && nameBytes_ <= kMaxClrNameBytes;
    }

    bool readImplMap() {
        const std::uint32_t rows = tables_[kImplMap].rows;
        out_.platformCalls.reserve(std::min<std::size_t>(rows, kMaxClrEntries));
        for (std::uint32_t row = 1; row <= rows; ++row) {
            const auto flags = static_cast<std::uint16_t>(cell(kImplMap, row, 0));
            const std::uint32_t forwarded = cell(kImplMap, row, 1);
            const std::uint32_t scope = cell(kImplMap, row, 3);
            PlatformCall call;
            bool resolved = scope >= 1 && scope <= tables_[kModuleRef].rows &&
                            name(cell(kModuleRef, scope, 0), call.module) &&
                            name(cell(kImplMap, row, 2), call.name);
            if (resolved && call.name.empty()) {
                // MemberForwarded: tag 1 is a MethodDef; its Name is column 3.
                const std::uint32_t method = forwarded >> 1;
                resolved = (forwarded & 1) == 1 && method >= 1 &&
                           method <= tables_[kMethodDef].rows &&
                           name(cell(kMethodDef, method, 3), call.name) && !call.name.empty();
            }
            if (!resolved) {
                ++out_.skippedRows;
                continue;
            }
            if ((flags & kNoMangle) == 0) {
                const std::uint16_t charSet = flags & kCharSetMask;
                const bool wide = charSet == kCharSetUnicode || charSet == kCharSetAuto;
                call.suffixed = call.name + (wide ? "W" : "A");
            }
            if (!keep(call.module.size() + call.name.size() + call.suffixed.size())) {
                return false;
            }
            out_.platformCalls.push_back(std::move(call));
        }
        return true;
    }

    bool readMemberRefs() {
        const std::uint32_t rows = tables_[kMemberRef].rows;
        out_.members.reserve(std::min<std::size_t>(rows, kMaxClrEntries - entries_));
        for (std::uint32_t row = 1; row <= rows; ++row) {
            MemberReference member;
            if (!name(cell(kMemberRef, row, 1), member.member)) {
                ++out_.skippedRows;
                continue;
            }
            // MemberRefParent: 3 tag bits, tag 1 a TypeRef.
            const std::uint32_t parent = cell(kMemberRef, row, 0);
            const std::uint32_t typeRef = parent >> 3;
            if ((parent & 7) == 1 && typeRef >= 1 && typeRef <= tables_[kTypeRef].rows) {
                if (!name(cell(kTypeRef, typeRef, 1), member.typeName) ||
                    !name(cell(kTypeRef, typeRef, 2), member.typeNamespace)) {
                    ++out_.skippedRows;
                    continue;
                }
                // ResolutionScope: 2 tag bits, tag 3 a TypeRef (the enclosing type).
                if ((cell(kTypeRef, typeRef, 0) & 3) == 3) {
                    member.typeNamespace.clear();
                }
            }
            if (!keep(member.typeNamespace.size() + member.typeName.size() +
                      member.member.size())) {
                return false;
            }
            out_.members.push_back(std::move(member));
        }
        return true;
    }

    // Looks for "Win32_Process" in UTF-16LE at every byte of the heap (ldstr may name any
    // offset), ignoring ASCII case, with no identifier character on either side.
    void scanUserStrings() {
        static const char kClass[] = "win32_process";
        constexpr std::size_t kLength = sizeof kClass - 1;
        if (!userStrings_.present) {
            return;
        }
        const std::uint8_t* heap = md_.data() + userStrings_.offset;
        const auto size = static_cast<std::size_t>(userStrings_.size);
        const auto unitAt = [&](std::size_t at, char& c) {
            if (at + 2 > size || heap[at + 1] != 0) {
                return false;
            }
            c = static_cast<char>(heap[at]);
            return true;
        };
        const auto identifier = [](char c) { return isAsciiLetterOrDigit(c) || c == '_'; };
        for (std::size_t at = 0; at + 2 * kLength <= size; ++at) {
            std::size_t i = 0;
            char c = 0;
            while (i < kLength && unitAt(at + 2 * i, c) && asciiLower(c) == kClass[i]) {
                ++i;
            }
            if (i < kLength) {
                continue;
            }
            char before = 0;
            char after = 0;
            if ((at >= 2 && unitAt(at - 2, before) && identifier(before)) ||
                (unitAt(at + 2 * kLength, after) && identifier(after))) {
                continue;
            }
            out_.wmiProcessClass = true;
            return;
        }
    }

    ByteView md_;
    ManagedImports& out_;
    Span tableStream_;
    Span strings_;
    Span userStrings_;
    std::uint8_t heapSizes_ = 0;
    std::array<std::uint32_t, 64> rows_{};
    std::array<Table, kImplMap + 1> tables_{};
    std::size_t entries_ = 0;
    std::size_t nameBytes_ = 0;
};

}  // namespace

ManagedImports readManagedImports(const PeLayout& layout, const ReadAt& read) {
    ManagedImports result;
    pe::IMAGE_DATA_DIRECTORY directory{};
    if (!layout.signature || !declaredDirectory(layout, pe::kRuntimeDirectory, directory)) {
        return result;
    }
    result.status = ClrRead::Unreadable;
    pe::IMAGE_COR20_HEADER header{};
    if (readCliHeader(layout, read, header) <
        offsetof(pe::IMAGE_COR20_HEADER, MetaData) + sizeof(pe::IMAGE_DATA_DIRECTORY)) {
        result.reason = "CLI header not mapped";
        return result;
    }
    const std::uint32_t metadataRva = header.MetaData.VirtualAddress;
    const std::uint32_t metadataSize = header.MetaData.Size;
    if (metadataRva == 0 || metadataSize == 0) {
        result.reason = "no metadata";
        return result;
    }
    if (metadataSize > layout.fileSize) {
        result.reason = "metadata larger than the file";
        return result;
    }
    if (metadataSize > kMaxClrMetadataSize) {
        result.status = ClrRead::TooLarge;
        result.reason = "metadata over the size bound";
        return result;
    }
    try {
        Bytes metadata(metadataSize, 0);
        if (!readImageBytes(layout, read, metadataRva, metadata.data(), metadata.size())) {
            result.reason = "metadata not mapped";
            return result;
        }
        MetadataReader(metadata, result).read();
    } catch (const std::bad_alloc&) {
        // The metadata copy and the lists are the only allocations that grow with the file.
        ManagedImports partial;
        partial.status = ClrRead::TooLarge;
        partial.reason = "out of memory";
        return partial;
    }
    return result;
}
