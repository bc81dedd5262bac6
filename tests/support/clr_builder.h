#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "pe_builder.h"

// Builds .NET metadata and managed PE images in memory for the metadata reader's tests, fuzz
// seeds and benchmark, from rows written column by column. Column widths follow the format's
// rules (heap sizes, 2^16 rows, coded-index tag bits), worked out here on their own from the
// format's table of columns; a case that needs them wrong writes the bytes by hand.

// Table numbers as the format numbers them.
namespace clr_table {
constexpr int TypeRef = 0x01;
constexpr int TypeDef = 0x02;
constexpr int Field = 0x04;
constexpr int MethodDef = 0x06;
constexpr int MemberRef = 0x0A;
constexpr int CustomAttribute = 0x0C;
constexpr int StandAloneSig = 0x11;
constexpr int ModuleRef = 0x1A;
constexpr int TypeSpec = 0x1B;
constexpr int ImplMap = 0x1C;
constexpr int AssemblyRef = 0x23;
}  // namespace clr_table

// Coded-index values: (row << tag bits) | tag.
std::uint32_t typeRefParent(std::uint32_t typeRefRow);         // MemberRefParent, tag 1
std::uint32_t assemblyRefScope(std::uint32_t assemblyRefRow);  // ResolutionScope, tag 2
std::uint32_t nestedScope(std::uint32_t enclosingTypeRefRow);  // ResolutionScope, tag 3
std::uint32_t forwardedMethod(std::uint32_t methodDefRow);     // MemberForwarded, tag 1

struct ClrStream {
    std::string name;
    Bytes bytes;
};

class ClrBuilder {
   public:
    // Adds `text` to #Strings (once) and returns its index.
    std::uint32_t string(const std::string& text);
    // Adds a #US entry (UTF-16LE, its length first, a final flag byte).
    void userString(const std::u16string& text);

    // A row of `table`: one value per column, heap indexes and coded indexes as stored.
    void row(int table, std::vector<std::uint32_t> values);
    // Shortcuts for the tables the reader resolves.
    std::uint32_t typeRef(const std::string& typeNamespace,
                          const std::string& name,
                          std::uint32_t scope = assemblyRefScope(1));
    void memberRef(std::uint32_t parent, const std::string& name);
    std::uint32_t moduleRef(const std::string& name);
    std::uint32_t methodDef(const std::string& name);
    void implMap(std::uint16_t flags,
                 std::uint32_t forwarded,
                 const std::string& importName,
                 std::uint32_t moduleRefRow);

    // A row count for `table` that the table stream declares instead of its rows' number; the
    // rows written stay as they are (fewer rows than declared: a stream that ends early).
    std::map<int, std::uint32_t> declaredRows;
    // Rows of `table` all of zero bytes, `count` of them (for tables whose size alone matters).
    void zeroRows(int table, std::uint32_t count);
    std::uint8_t heapSizes = 0;
    std::string tableStreamName = "#~";
    // Version text of the metadata root (its length is padded to a multiple of 4).
    std::string version = "v4.0.30319";

    // The streams in the order they are written: "#~", "#Strings", "#US", "#GUID", "#Blob".
    std::vector<ClrStream> streams() const;
    // The metadata root with the streams.
    Bytes metadata() const;
    Bytes metadata(const std::vector<ClrStream>& streams) const;

    // Row count the builder writes for `table` (the declared one when given).
    std::uint32_t rowCount(int table) const;
    // Width in bytes of one row of `table`.
    std::uint32_t rowSize(int table) const;

   private:
    std::uint32_t columnWidth(const std::string& column) const;

    std::map<int, std::vector<std::vector<std::uint32_t>>> rows_;
    std::map<int, std::uint32_t> zeroRows_;
    Bytes strings_ = {0};
    std::map<std::string, std::uint32_t> stringIndex_;
    Bytes userStrings_ = {0};
};

// The columns of table `table` (0x00 to 0x2C) as the format lists them: "2" and "4" fixed sizes,
// "s", "g", "b" heap indexes, "t<hex>" an index into that table, a coded index by its name.
std::vector<std::string> clrColumns(int table);
// Width of such a column, given the tables' row counts and the HeapSizes byte.
std::uint32_t clrColumnWidth(const std::string& column,
                             const std::function<std::uint32_t(int)>& rowCount,
                             std::uint8_t heapSizes);

// Where the pieces of a built managed image lie.
struct ClrImage {
    Bytes image;
    std::uint32_t cliHeaderAt = 0;  // file offset of the CLI header
    std::uint32_t metadataAt = 0;   // file offset of the metadata root
    std::uint32_t metadataRva = 0;
};

// A PE32+ image (PE32 when `pe32`) whose ".text" section holds a CLI header and `metadata`, with
// data directory 14 pointing at the header.
ClrImage buildClrImage(const Bytes& metadata, bool pe32 = false);

// File offset of stream header `index` (its Offset field; Size at +4) in a built image.
std::uint32_t streamHeaderAt(const ClrImage& image, std::size_t index);
