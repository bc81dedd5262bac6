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
        // In pieces: Windows and the C runtime refuse a single read of more than INT_MAX bytes,
        // and a file of 2 GiB or more must still be read whole.
        std::size_t done = 0;
        while (done < size) {
            const std::size_t piece = std::min(size - done, kReadPiece);
            if (readAt(file, done, image.data() + done, piece) != piece) {
                return false;
            }
            done += piece;
        }
        return true;
    } catch (const std::exception&) {
        // Turning the path into the system's form can run out of memory as well.
        return false;
    }
}
