/*
 * Flattens the resource tree of a PE image into a list of data entries, each tagged with the type
 * and name met on the way down. Directories wait on an explicit stack instead of recursion, and
 * one entry budget and one set of visited offsets are shared by the whole walk. Results are
 * appended to the caller's list, which is not cleared first.
 */
#include "resource_walk.h"

#include <cstddef>
#include <set>
#include <utility>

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
    // Last in, first out: the subdirectory pushed last is walked first, so results do not follow
    // table order.
    std::vector<Pending> pending{{0, 0, {}}};
    while (!pending.empty() && entriesLeft > 0) {
        const Pending dir = pending.back();
        pending.pop_back();
        if (!visited.insert(dir.offset).second) {
            continue;
        }
        // Every record is read from the loaded image, as Windows looks resources up: a
        // directory that runs out of its section's raw data goes on in zeros, never in the
        // file bytes that follow.
        const std::uint32_t dirRva = rootRva + dir.offset;
        std::uint8_t head[sizeof(pe::IMAGE_RESOURCE_DIRECTORY)];
        if (!readImageBytes(layout, read, dirRva, head, sizeof head)) {
            continue;
        }
        const ByteView headView(head, sizeof head);
        // Summed as size_t because two 16-bit counts can reach 131,070 together.
        const std::size_t count =
            std::size_t{
                le16(headView, offsetof(pe::IMAGE_RESOURCE_DIRECTORY, NumberOfNamedEntries))} +
            le16(headView, offsetof(pe::IMAGE_RESOURCE_DIRECTORY, NumberOfIdEntries));
        for (std::size_t e = 0; e < count && entriesLeft > 0; ++e, --entriesLeft) {
            std::uint8_t entry[sizeof(pe::IMAGE_RESOURCE_DIRECTORY_ENTRY)];
            const std::uint64_t entryRva = std::uint64_t{dirRva} + sizeof head + e * sizeof entry;
            if (!readImageBytes(layout, read, entryRva, entry, sizeof entry)) {
                // Later entries lie at higher addresses still, so the rest of this directory is
                // given up, while pending directories are still walked.
                break;
            }
            const ByteView entryView(entry, sizeof entry);
            const std::uint32_t name =
                le32(entryView, offsetof(pe::IMAGE_RESOURCE_DIRECTORY_ENTRY, Name));
            const std::uint32_t target =
                le32(entryView, offsetof(pe::IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData));
            ResourceData type = dir.type;
            // Level 2 entries (languages) change neither field, so their id is not kept.
            if (dir.level == 0) {
                type.namedType = (name & pe::kResourceNameIsString) != 0;
                type.type = type.namedType ? 0 : name;
            } else if (dir.level == 1) {
                type.namedName = (name & pe::kResourceNameIsString) != 0;
                type.name = type.namedName ? 0 : name;
            }
            if ((target & pe::kResourceSubdirectory) != 0) {
                // Levels 0 to 2 are walked; a subdirectory found at level 2 is dropped. A target
                // of 0x80000018 means the directory 0x18 bytes from the root.
                if (dir.level < 2) {
                    pending.push_back({target & ~pe::kResourceSubdirectory, dir.level + 1, type});
                }
                continue;
            }
            std::uint8_t data[8];
            // The target counts from the root, but the OffsetToData read here is itself an RVA.
            if (!readImageBytes(layout, read, rootRva + target, data, sizeof data)) {
                continue;
            }
            const ByteView dataView(data, sizeof data);
            type.rva = le32(dataView, offsetof(pe::IMAGE_RESOURCE_DATA_ENTRY, OffsetToData));
            type.size = le32(dataView, offsetof(pe::IMAGE_RESOURCE_DATA_ENTRY, Size));
            out.push_back(type);
        }
    }
    // True even when no data entry was found or the budget ran out.
    return true;
}
