#include "resource_walk.h"

#include <cstddef>
#include <set>
#include <utility>

namespace {

// Reads the `size` bytes at `rva` into `out`; false when the RVA does not translate or the file
// ends first. `offset` receives their file offset.
bool readAtRva(const PeLayout& layout,
               const ReadAt& read,
               std::uint32_t rva,
               std::uint8_t* out,
               std::size_t size,
               std::uint32_t& offset) {
    return rvaToOffset(layout, rva, offset) && read(offset, out, size) == size;
}

}  // namespace

bool walkResources(const PeLayout& layout,
                   const ReadAt& read,
                   std::uint32_t& rootRva,
                   std::vector<ResourceData>& out) {
    rootRva = 0;
    pe::IMAGE_DATA_DIRECTORY directory{};
    if (!declaredDirectory(layout, pe::kResourceDirectory, directory)) {
        return false;
    }
    rootRva = directory.VirtualAddress;
    constexpr std::size_t kMaxEntries = 65536;
    std::size_t entriesLeft = kMaxEntries;
    std::set<std::uint32_t> visited;
    struct Pending {
        std::uint32_t offset;  // of the directory, from the root
        int level;
        ResourceData type;  // the type its entries fall under (from level 1 on)
    };
    std::vector<Pending> pending{{0, 0, {}}};
    while (!pending.empty() && entriesLeft > 0) {
        const Pending dir = pending.back();
        pending.pop_back();
        if (!visited.insert(dir.offset).second) {
            continue;
        }
        std::uint32_t at = 0;
        std::uint8_t head[sizeof(pe::IMAGE_RESOURCE_DIRECTORY)];
        if (!readAtRva(layout, read, rootRva + dir.offset, head, sizeof head, at)) {
            continue;
        }
        const ByteView headView(head, sizeof head);
        const std::size_t count =
            std::size_t{
                le16(headView, offsetof(pe::IMAGE_RESOURCE_DIRECTORY, NumberOfNamedEntries))} +
            le16(headView, offsetof(pe::IMAGE_RESOURCE_DIRECTORY, NumberOfIdEntries));
        for (std::size_t e = 0; e < count && entriesLeft > 0; ++e, --entriesLeft) {
            std::uint8_t entry[sizeof(pe::IMAGE_RESOURCE_DIRECTORY_ENTRY)];
            if (read(std::uint64_t{at} + sizeof head + e * sizeof entry, entry, sizeof entry) <
                sizeof entry) {
                break;
            }
            const ByteView entryView(entry, sizeof entry);
            const std::uint32_t name =
                le32(entryView, offsetof(pe::IMAGE_RESOURCE_DIRECTORY_ENTRY, Name));
            const std::uint32_t target =
                le32(entryView, offsetof(pe::IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData));
            ResourceData type = dir.type;
            if (dir.level == 0) {
                type.namedType = (name & pe::kResourceNameIsString) != 0;
                type.type = type.namedType ? 0 : name;
            } else if (dir.level == 1) {
                type.namedName = (name & pe::kResourceNameIsString) != 0;
                type.name = type.namedName ? 0 : name;
            }
            if ((target & pe::kResourceSubdirectory) != 0) {
                if (dir.level < 2) {
                    pending.push_back({target & ~pe::kResourceSubdirectory, dir.level + 1, type});
                }
                continue;
            }
            std::uint32_t dataAt = 0;
            std::uint8_t data[8];
            if (!readAtRva(layout, read, rootRva + target, data, sizeof data, dataAt)) {
                continue;
            }
            const ByteView dataView(data, sizeof data);
            type.rva = le32(dataView, offsetof(pe::IMAGE_RESOURCE_DATA_ENTRY, OffsetToData));
            type.size = le32(dataView, offsetof(pe::IMAGE_RESOURCE_DATA_ENTRY, Size));
            out.push_back(type);
        }
    }
    return true;
}
