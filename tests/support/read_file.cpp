#include "read_file.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "file_stream.h"
#include "memory_advice.h"

namespace {

// Bytes per read call: well below INT_MAX, and large enough that the calls cost nothing beside
// the copying.
constexpr std::size_t kReadPiece = std::size_t{64} << 20;

}  // namespace

bool readFile(const std::string& path, ImageBuffer& image) {
    try {
        // Only a regular file opens: a directory, a pipe or a device has no length to read to.
        InputFile file;
        if (!openInputFile(path, ReadPattern::Sequential, file) || file.size == 0 ||
            file.size > SIZE_MAX) {
            return false;
        }
        const auto size = static_cast<std::size_t>(file.size);
        // One allocation whose pages are advised before the read first touches them: a large
        // file then costs far fewer page faults.
        if (!image.allocate(size)) {
            return false;
        }
        adviseBulkBuffer(image.data(), size);
        // Only the stretches the file stores are read; a hole (an unallocated range of a sparse
        // file) reads as zeros, so its bytes are set here instead of being asked of the system.
        std::size_t done = 0;
        while (done < size) {
            std::uint64_t start = size;
            std::uint64_t end = size;
            if (!nextStoredRange(file, done, start, end)) {
                start = end = size;
            }
            const auto from = static_cast<std::size_t>(start);
            const auto to = static_cast<std::size_t>(end);
            std::fill(image.data() + done, image.data() + from, std::uint8_t{0});
            // In pieces: Windows and the C runtime refuse a single read of more than INT_MAX
            // bytes, and a file of 2 GiB or more must still be read whole.
            for (done = from; done < to;) {
                const std::size_t piece = std::min(to - done, kReadPiece);
                if (readAt(file, done, image.data() + done, piece) != piece) {
                    return false;
                }
                done += piece;
            }
        }
        return true;
    } catch (const std::exception&) {
        // Turning the path into the system's form can run out of memory as well.
        return false;
    }
}
