#include "read_file.h"

#include <algorithm>
#include <exception>

#include "file_stream.h"
#include "memory_advice.h"

namespace {

// Bytes per read call: well below INT_MAX, and large enough that the calls cost nothing beside
// the copying.
constexpr std::size_t kReadPiece = std::size_t{64} << 20;

}  // namespace

bool readFile(const std::string& path, Bytes& image) {
    try {
        // Only a regular file opens: a directory, a pipe or a device has no length to read to.
        InputFile file;
        if (!openInputFile(path, ReadPattern::Sequential, file) || file.size == 0 ||
            file.size > image.max_size()) {
            return false;
        }
        const auto size = static_cast<std::size_t>(file.size);
        // Allocate first, advise the untouched pages, and only then size (and zero) the buffer:
        // one allocation, and a large file costs far fewer page faults.
        if (image.capacity() < size) {
            Bytes fresh;
            fresh.reserve(size);
            adviseBulkBuffer(fresh.data(), size);
            image.swap(fresh);
        }
        image.resize(size);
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
        // A file larger than memory can hold.
        return false;
    }
}
