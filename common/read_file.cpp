#include "read_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <stdexcept>

#include "memory_advice.h"

namespace {

// Bytes per read call: well below INT_MAX, and large enough that the calls cost nothing beside
// the copying.
constexpr std::size_t kReadPiece = std::size_t{64} << 20;

}  // namespace

bool readFile(const std::string& path, Bytes& image) {
    try {
        // u8path turns the UTF-8 bytes into the platform's native name: UTF-16 on Windows,
        // so Turkish or CJK letters reach the file system intact.
        const std::filesystem::path name = std::filesystem::u8path(path);
        // A directory opens as a stream on Linux, and its end position there is a huge
        // placeholder (2^63 - 1 on ext4), which would be taken for its length.
        std::error_code error;
        if (std::filesystem::is_directory(name, error)) {
            return false;
        }
        std::ifstream in(name, std::ios::binary);
        if (!in.is_open()) {
            return false;
        }
        in.seekg(0, std::ios::end);
        const std::streamoff length = in.tellg();
        if (length <= 0) {
            // Empty, or a position that cannot be told (a directory opens but has none).
            return false;
        }
        if (static_cast<std::uint64_t>(length) > image.max_size() ||
            static_cast<std::uint64_t>(length) >
                static_cast<std::uint64_t>(std::numeric_limits<std::streamsize>::max())) {
            return false;
        }
        in.seekg(0, std::ios::beg);
        const auto size = static_cast<std::size_t>(length);
        // Allocate first, advise the untouched pages, and only then size (and zero) the buffer:
        // one allocation, and a large file costs far fewer page faults.
        if (image.capacity() < size) {
            Bytes fresh;
            fresh.reserve(size);
            adviseBulkBuffer(fresh.data(), size);
            image.swap(fresh);
        }
        image.resize(size);
        // In pieces: the C runtime on Windows refuses a single read of more than INT_MAX bytes,
        // and a file of 2 GiB or more must still be read whole.
        std::size_t done = 0;
        while (done < size) {
            const std::size_t piece = std::min(size - done, kReadPiece);
            in.read(reinterpret_cast<char*>(image.data() + done),
                    static_cast<std::streamsize>(piece));
            if (!in.good()) {
                return false;
            }
            done += piece;
        }
        return true;
    } catch (const std::exception&) {
        // A name that is not valid UTF-8, or a file larger than memory can hold.
        return false;
    }
}
