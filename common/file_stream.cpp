#include "file_stream.h"

#include <algorithm>

InputFile::~InputFile() {
    if (handle != -1) {
        closeInputHandle(handle);
    }
}

void resetInputFile(InputFile& file) {
    if (file.handle != -1) {
        closeInputHandle(file.handle);
    }
    file.handle = -1;
    file.size = 0;
    file.position = 0;
    file.failed = false;
}

std::size_t readAt(InputFile& file, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    if (file.handle == -1 || offset >= file.size) {
        return 0;
    }
    // Never past the size taken at opening: bytes appended since then are not part of it.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, file.size - offset));
    std::size_t done = 0;
    // A read may return fewer bytes than asked for (a pipe-backed share, a signal): go on
    // until the span is filled. Zero bytes before the end means the file shrank.
    while (done < want) {
        std::size_t got = 0;
        if (!readOnce(file.handle, offset + done, out + done, want - done, got) || got == 0) {
            file.failed = true;
            break;
        }
        done += got;
    }
    return done;
}

std::size_t readNext(InputFile& file, std::uint8_t* out, std::size_t count) {
    const std::size_t got = readAt(file, file.position, out, count);
    file.position += got;
    return got;
}

bool nextStoredRange(InputFile& file,
                     std::uint64_t offset,
                     std::uint64_t& start,
                     std::uint64_t& end) {
    if (file.handle == -1 || offset >= file.size) {
        return false;
    }
    std::uint64_t from = offset;
    std::uint64_t to = file.size;
    if (!storedRangeOnce(file.handle, offset, file.size, from, to)) {
        return false;
    }
    start = std::max(from, offset);
    end = std::min(to, file.size);
    if (start >= end) {
        // An answer that does not fit the file as opened: read the rest whole rather than guess.
        start = offset;
        end = file.size;
    }
    return true;
}

ReadAt readerFor(InputFile& file) {
    return [&file](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        return readAt(file, offset, out, count);
    };
}

StoredRanges storedRangesOf(InputFile& file) {
    return [&file](std::uint64_t offset, std::uint64_t& start, std::uint64_t& end) {
        return nextStoredRange(file, offset, start, end);
    };
}
