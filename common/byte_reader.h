#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

// Bytes held in memory: a header read by position, an image made by the test builder.
using Bytes = std::vector<std::uint8_t>;

// Reads up to `count` bytes of a file at `offset` into `out`; returns how many it read (fewer
// only at the end of the file or on a read error). Every reader of a file by position takes one.
using ReadAt =
    std::function<std::size_t(std::uint64_t offset, std::uint8_t* out, std::size_t count)>;

// A read-only look at bytes that live elsewhere (an image buffer or any vector of bytes); it
// holds no bytes itself and is only valid while they live unchanged.
class ByteView {
   public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Implicit, so that any vector of bytes goes where a view is taken.
    template <typename Allocator>
    ByteView(const std::vector<std::uint8_t, Allocator>& bytes)
        : data_(bytes.data()), size_(bytes.size()) {}

    const std::uint8_t* data() const {
        return data_;
    }
    std::size_t size() const {
        return size_;
    }
    bool empty() const {
        return size_ == 0;
    }
    const std::uint8_t* begin() const {
        return data_;
    }
    const std::uint8_t* end() const {
        return data_ + size_;
    }
    const std::uint8_t& operator[](std::size_t at) const {
        return data_[at];
    }

   private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The image buffer: one whole file, exactly its length, allocated once. Sizing it leaves the
// bytes unset (a read is about to fill every one), so a large file is not written twice: once
// with zeros, then with its content.
class ImageBuffer {
   public:
    // Makes room for exactly `size` bytes, dropping the old content; false when memory cannot
    // hold them (the buffer is then empty).
    bool allocate(std::size_t size);

    std::uint8_t* data() {
        return bytes_.get();
    }
    const std::uint8_t* data() const {
        return bytes_.get();
    }
    std::size_t size() const {
        return size_;
    }
    // Implicit, so that the image buffer goes where a view is taken.
    operator ByteView() const {
        return ByteView(bytes_.get(), size_);
    }

   private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

inline bool ImageBuffer::allocate(std::size_t size) {
    bytes_.reset();
    size_ = 0;
    // Default-initialised bytes: nothing is written until the read.
    bytes_.reset(new (std::nothrow) std::uint8_t[size]);
    if (!bytes_) {
        return false;
    }
    size_ = size;
    return true;
}

// True when the `size` bytes starting at `offset` lie inside `image`.
// Compares against the room left, so no sum can wrap.
inline bool fitsIn(ByteView image, std::uint64_t offset, std::uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
}

// Unchecked little-endian loads: the caller has proved the span with fitsIn.
inline std::uint16_t le16(ByteView image, std::size_t at) {
    return static_cast<std::uint16_t>(image[at] | (image[at + 1] << 8));
}

inline std::uint32_t le32(ByteView image, std::size_t at) {
    return std::uint32_t{image[at]} | (std::uint32_t{image[at + 1]} << 8) |
           (std::uint32_t{image[at + 2]} << 16) | (std::uint32_t{image[at + 3]} << 24);
}

inline std::uint64_t le64(ByteView image, std::size_t at) {
    return std::uint64_t{le32(image, at)} | (std::uint64_t{le32(image, at + 4)} << 32);
}
