#include "clr_builder.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <utility>

namespace {

// The columns of tables 0x00 to 0x2C as the format lists them: "2" and "4" fixed sizes, "s",
// "g", "b" heap indexes, "t<hex>" an index into that table, a coded index by its name.
const char* const kColumns[] = {
    "2 s g g g",                                 // 0x00 Module
    "ResolutionScope s s",                       // 0x01 TypeRef
    "4 s s TypeDefOrRef t04 t06",                // 0x02 TypeDef
    "t04",                                       // 0x03 FieldPtr
    "2 s b",                                     // 0x04 Field
    "t06",                                       // 0x05 MethodPtr
    "4 2 2 s b t08",                             // 0x06 MethodDef
    "t08",                                       // 0x07 ParamPtr
    "2 2 s",                                     // 0x08 Param
    "t02 TypeDefOrRef",                          // 0x09 InterfaceImpl
    "MemberRefParent s b",                       // 0x0A MemberRef
    "2 HasConstant b",                           // 0x0B Constant
    "HasCustomAttribute CustomAttributeType b",  // 0x0C CustomAttribute
    "HasFieldMarshal b",                         // 0x0D FieldMarshal
    "2 HasDeclSecurity b",                       // 0x0E DeclSecurity
    "2 4 t02",                                   // 0x0F ClassLayout
    "4 t04",                                     // 0x10 FieldLayout
    "b",                                         // 0x11 StandAloneSig
    "t02 t14",                                   // 0x12 EventMap
    "t14",                                       // 0x13 EventPtr
    "2 s TypeDefOrRef",                          // 0x14 Event
    "t02 t17",                                   // 0x15 PropertyMap
    "t17",                                       // 0x16 PropertyPtr
    "2 s b",                                     // 0x17 Property
    "2 t06 HasSemantics",                        // 0x18 MethodSemantics
    "t02 MethodDefOrRef MethodDefOrRef",         // 0x19 MethodImpl
    "s",                                         // 0x1A ModuleRef
    "b",                                         // 0x1B TypeSpec
    "2 MemberForwarded s t1a",                   // 0x1C ImplMap
    "4 t04",                                     // 0x1D FieldRVA
    "4 4",                                       // 0x1E EncLog
    "4",                                         // 0x1F EncMap
    "4 2 2 2 2 4 b s s",                         // 0x20 Assembly
    "4",                                         // 0x21 AssemblyProcessor
    "4 4 4",                                     // 0x22 AssemblyOS
    "2 2 2 2 4 b s s b",                         // 0x23 AssemblyRef
    "4 t23",                                     // 0x24 AssemblyRefProcessor
    "4 4 4 t23",                                 // 0x25 AssemblyRefOS
    "4 s b",                                     // 0x26 File
    "4 4 s s Implementation",                    // 0x27 ExportedType
    "4 4 s Implementation",                      // 0x28 ManifestResource
    "t02 t02",                                   // 0x29 NestedClass
    "2 2 TypeOrMethodDef s",                     // 0x2A GenericParam
    "MethodDefOrRef b",                          // 0x2B MethodSpec
    "t2a TypeDefOrRef",                          // 0x2C GenericParamConstraint
};
constexpr int kTableCount = 0x2D;

// Coded indexes: the tables a tag can name, -1 for a tag the format leaves unused.
const std::map<std::string, std::vector<int>>& codedTables() {
    static const std::map<std::string, std::vector<int>> kCoded = {
        {"TypeDefOrRef", {0x02, 0x01, 0x1B}},
        {"HasConstant", {0x04, 0x08, 0x17}},
        {"HasCustomAttribute", {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14,
                                0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B}},
        {"HasFieldMarshal", {0x04, 0x08}},
        {"HasDeclSecurity", {0x02, 0x06, 0x20}},
        {"MemberRefParent", {0x02, 0x01, 0x1A, 0x06, 0x1B}},
        {"HasSemantics", {0x14, 0x17}},
        {"MethodDefOrRef", {0x06, 0x0A}},
        {"MemberForwarded", {0x04, 0x06}},
        {"Implementation", {0x26, 0x23, 0x27}},
        {"CustomAttributeType", {-1, -1, 0x06, 0x0A, -1}},
        {"ResolutionScope", {0x00, 0x1A, 0x23, 0x01}},
        {"TypeOrMethodDef", {0x02, 0x06}},
    };
    return kCoded;
}

void put(Bytes& out, std::uint32_t value, std::uint32_t width) {
    for (std::uint32_t i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void padTo4(Bytes& out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

}  // namespace

std::uint32_t typeRefParent(std::uint32_t typeRefRow) {
    return typeRefRow << 3 | 1;
}
std::uint32_t assemblyRefScope(std::uint32_t assemblyRefRow) {
    return assemblyRefRow << 2 | 2;
}
std::uint32_t nestedScope(std::uint32_t enclosingTypeRefRow) {
    return enclosingTypeRefRow << 2 | 3;
}
std::uint32_t forwardedMethod(std::uint32_t methodDefRow) {
    return methodDefRow << 1 | 1;
}

std::uint32_t ClrBuilder::string(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    const auto found = stringIndex_.find(text);
    if (found != stringIndex_.end()) {
        return found->second;
    }
    const auto index = static_cast<std::uint32_t>(strings_.size());
    strings_.insert(strings_.end(), text.begin(), text.end());
    strings_.push_back(0);
    stringIndex_[text] = index;
    return index;
}

void ClrBuilder::userString(const std::u16string& text) {
    const std::size_t length = text.size() * 2 + 1;
    if (length < 0x80) {
        userStrings_.push_back(static_cast<std::uint8_t>(length));
    } else {
        userStrings_.push_back(static_cast<std::uint8_t>(0x80 | length >> 8));
        userStrings_.push_back(static_cast<std::uint8_t>(length));
    }
    std::uint8_t high = 0;
    for (char16_t unit : text) {
        userStrings_.push_back(static_cast<std::uint8_t>(unit));
        userStrings_.push_back(static_cast<std::uint8_t>(unit >> 8));
        high |= unit >= 0x80 ? 1 : 0;
    }
    userStrings_.push_back(high);
}

void ClrBuilder::row(int table, std::vector<std::uint32_t> values) {
    rows_[table].push_back(std::move(values));
}

std::uint32_t ClrBuilder::typeRef(const std::string& typeNamespace,
                                  const std::string& name,
                                  std::uint32_t scope) {
    row(clr_table::TypeRef, {scope, string(name), string(typeNamespace)});
    return static_cast<std::uint32_t>(rows_[clr_table::TypeRef].size());
}

void ClrBuilder::memberRef(std::uint32_t parent, const std::string& name) {
    row(clr_table::MemberRef, {parent, string(name), 0});
}

std::uint32_t ClrBuilder::moduleRef(const std::string& name) {
    row(clr_table::ModuleRef, {string(name)});
    return static_cast<std::uint32_t>(rows_[clr_table::ModuleRef].size());
}

std::uint32_t ClrBuilder::methodDef(const std::string& name) {
    row(clr_table::MethodDef, {0, 0, 0x2000 /* PinvokeImpl */, string(name), 0, 1});
    return static_cast<std::uint32_t>(rows_[clr_table::MethodDef].size());
}

void ClrBuilder::implMap(std::uint16_t flags,
                         std::uint32_t forwarded,
                         const std::string& importName,
                         std::uint32_t moduleRefRow) {
    row(clr_table::ImplMap, {flags, forwarded, string(importName), moduleRefRow});
}

void ClrBuilder::zeroRows(int table, std::uint32_t count) {
    zeroRows_[table] = count;
}

std::uint32_t ClrBuilder::rowCount(int table) const {
    const auto declared = declaredRows.find(table);
    if (declared != declaredRows.end()) {
        return declared->second;
    }
    std::uint32_t count = 0;
    const auto written = rows_.find(table);
    if (written != rows_.end()) {
        count += static_cast<std::uint32_t>(written->second.size());
    }
    const auto zeros = zeroRows_.find(table);
    if (zeros != zeroRows_.end()) {
        count += zeros->second;
    }
    return count;
}

std::uint32_t clrColumnWidth(const std::string& column,
                             const std::function<std::uint32_t(int)>& rowCount,
                             std::uint8_t heapSizes) {
    if (column == "2") {
        return 2;
    }
    if (column == "4") {
        return 4;
    }
    if (column == "s") {
        return (heapSizes & 1) != 0 ? 4 : 2;
    }
    if (column == "g") {
        return (heapSizes & 2) != 0 ? 4 : 2;
    }
    if (column == "b") {
        return (heapSizes & 4) != 0 ? 4 : 2;
    }
    if (column[0] == 't') {
        return rowCount(std::stoi(column.substr(1), nullptr, 16)) < 65536 ? 2 : 4;
    }
    const std::vector<int>& tables = codedTables().at(column);
    std::uint32_t tagBits = 0;
    while ((std::size_t{1} << tagBits) < tables.size()) {
        ++tagBits;
    }
    std::uint32_t largest = 0;
    for (int table : tables) {
        if (table >= 0) {
            largest = std::max(largest, rowCount(table));
        }
    }
    return largest < (std::uint32_t{1} << (16 - tagBits)) ? 2 : 4;
}

std::vector<std::string> clrColumns(int table) {
    std::vector<std::string> columns;
    std::istringstream in(kColumns[table]);
    std::string column;
    while (in >> column) {
        columns.push_back(column);
    }
    return columns;
}

std::uint32_t ClrBuilder::columnWidth(const std::string& column) const {
    return clrColumnWidth(
        column, [this](int table) { return rowCount(table); }, heapSizes);
}

std::uint32_t ClrBuilder::rowSize(int table) const {
    std::uint32_t size = 0;
    for (const std::string& column : clrColumns(table)) {
        size += columnWidth(column);
    }
    return size;
}

std::vector<ClrStream> ClrBuilder::streams() const {
    Bytes tables;
    put(tables, 0, 4);
    tables.push_back(2);  // MajorVersion
    tables.push_back(0);
    tables.push_back(heapSizes);
    tables.push_back(1);
    std::uint64_t valid = 0;
    for (int t = 0; t < kTableCount; ++t) {
        if (rowCount(t) != 0) {
            valid |= std::uint64_t{1} << t;
        }
    }
    put(tables, static_cast<std::uint32_t>(valid), 4);
    put(tables, static_cast<std::uint32_t>(valid >> 32), 4);
    put(tables, 0, 4);  // Sorted
    put(tables, 0, 4);
    for (int t = 0; t < kTableCount; ++t) {
        if (rowCount(t) != 0) {
            put(tables, rowCount(t), 4);
        }
    }
    if ((heapSizes & 0x40) != 0) {
        put(tables, 0, 4);
    }
    for (int t = 0; t < kTableCount; ++t) {
        const std::vector<std::string> columns = clrColumns(t);
        const auto written = rows_.find(t);
        if (written != rows_.end()) {
            for (const std::vector<std::uint32_t>& values : written->second) {
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    put(tables, c < values.size() ? values[c] : 0, columnWidth(columns[c]));
                }
            }
        }
        const auto zeros = zeroRows_.find(t);
        if (zeros != zeroRows_.end()) {
            tables.resize(tables.size() + std::size_t{zeros->second} * rowSize(t), 0);
        }
    }
    padTo4(tables);
    Bytes strings = strings_;
    padTo4(strings);
    Bytes user = userStrings_;
    padTo4(user);
    Bytes guid(16, 0x11);
    Bytes blobs = {0, 0, 0, 0};
    return {{tableStreamName, tables},
            {"#Strings", strings},
            {"#US", user},
            {"#GUID", guid},
            {"#Blob", blobs}};
}

Bytes ClrBuilder::metadata() const {
    return metadata(streams());
}

Bytes ClrBuilder::metadata(const std::vector<ClrStream>& streams) const {
    Bytes root;
    put(root, 0x424A5342, 4);  // "BSJB"
    put(root, 1, 2);
    put(root, 1, 2);
    put(root, 0, 4);
    Bytes text(version.begin(), version.end());
    text.push_back(0);
    padTo4(text);
    put(root, static_cast<std::uint32_t>(text.size()), 4);
    root.insert(root.end(), text.begin(), text.end());
    put(root, 0, 2);
    put(root, static_cast<std::uint32_t>(streams.size()), 2);
    std::size_t headers = 0;
    for (const ClrStream& s : streams) {
        headers += 8 + ((s.name.size() + 1 + 3) & ~std::size_t{3});
    }
    auto at = static_cast<std::uint32_t>(root.size() + headers);
    for (const ClrStream& s : streams) {
        put(root, at, 4);
        put(root, static_cast<std::uint32_t>(s.bytes.size()), 4);
        root.insert(root.end(), s.name.begin(), s.name.end());
        root.push_back(0);
        padTo4(root);
        at += static_cast<std::uint32_t>(s.bytes.size());
    }
    for (const ClrStream& s : streams) {
        root.insert(root.end(), s.bytes.begin(), s.bytes.end());
    }
    return root;
}

ClrImage buildClrImage(const Bytes& metadata, bool pe32) {
    constexpr std::uint32_t kHeaderSize = 72;
    TestImage layout;
    layout.pe32 = pe32;
    TestSection text;
    text.data.assign(kHeaderSize, 0);
    text.data.insert(text.data.end(), metadata.begin(), metadata.end());
    layout.sections = {text};
    ClrImage out;
    out.image = buildImage(layout);
    const std::uint32_t rva = sectionRvaOf(out.image, 0);
    const std::uint32_t raw = le32(out.image, sectionTableAt(out.image) + 20);
    out.cliHeaderAt = raw;
    out.metadataAt = raw + kHeaderSize;
    out.metadataRva = rva + kHeaderSize;
    putLe32(out.image, raw, kHeaderSize);  // cb
    putLe16(out.image, raw + 4, 2);
    putLe16(out.image, raw + 6, 5);
    putLe32(out.image, raw + 8, out.metadataRva);
    putLe32(out.image, raw + 12, static_cast<std::uint32_t>(metadata.size()));
    putLe32(out.image, raw + 16, 1);  // COMIMAGE_FLAGS_ILONLY
    putLe32(out.image, dataDirectoryAt(out.image, 14), rva);
    putLe32(out.image, dataDirectoryAt(out.image, 14) + 4, kHeaderSize);
    return out;
}

std::uint32_t streamHeaderAt(const ClrImage& image, std::size_t index) {
    std::uint32_t at = image.metadataAt + 16 + le32(image.image, image.metadataAt + 12) + 4;
    for (std::size_t i = 0; i < index; ++i) {
        std::uint32_t name = at + 8;
        std::uint32_t length = 0;
        while (image.image[name + length] != 0) {
            ++length;
        }
        at = name + ((length + 1 + 3) & ~3u);
    }
    return at;
}
