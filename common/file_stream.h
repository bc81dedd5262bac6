#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "byte_reader.h"

// One file opened for reading in pieces: sequential chunks (readNext) or positioned reads
// (readAt), so a tool reads only what it needs and its memory does not grow with the file.
// The size is taken once at opening; reads never go past it, so a file that grows meanwhile
// is read as it was, and one that shrinks ends in a read failure.
struct InputFile {
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // The platform's handle (a descriptor, or a Windows HANDLE), -1 when none is open.
    std::intptr_t handle = -1;
    std::uint64_t size = 0;
    // Where the next readNext starts.
    std::uint64_t position = 0;
    // Set when a read failed or the file ended before `size`: what was read is then not the
    // whole story, and callers report the file as unreadable.
    bool failed = false;
};

// How the file will be read: the hint lets the system read ahead (or not).
enum class ReadPattern { Sequential, Positioned };

// Opens the regular file at `path` (UTF-8; opened by its UTF-16 name on Windows) for reading
// and records its size. False for a missing or unopenable path, a directory or any other file
// that is not a regular file; `file` then holds nothing open.
bool openInputFile(const std::string& path, ReadPattern pattern, InputFile& file);

// Reads up to `count` bytes at `offset` into `out` and returns how many it read: fewer only
// past the end of the file (as of opening) or when a read fails, which sets `file.failed`.
std::size_t readAt(InputFile& file, std::uint64_t offset, std::uint8_t* out, std::size_t count);

// Reads the next up to `count` bytes from `file.position` on and advances it: like readAt.
std::size_t readNext(InputFile& file, std::uint8_t* out, std::size_t count);

// The first stretch of `file` at or after `offset` that is stored on disk, as [start, end) with
// offset <= start < end <= file.size. False when none is: the rest of the file is a hole, which
// reads as zeros. Where the file system cannot tell, the whole rest of the file counts as stored.
// Callers that read a whole file skip the holes, so a sparse file of any declared size costs
// the time of the bytes it really holds: a hole cannot hold a name or a payload.
bool nextStoredRange(InputFile& file,
                     std::uint64_t offset,
                     std::uint64_t& start,
                     std::uint64_t& end);

// The stored stretches of some data: the first one at or after `offset` as [start, end), with
// offset <= start < end; false when the rest is a hole (it reads as zeros). An empty function
// stands for data stored whole. Every reader of a whole file takes one, so it skips the holes.
using StoredRanges =
    std::function<bool(std::uint64_t offset, std::uint64_t& start, std::uint64_t& end)>;

// nextStoredRange of `file` as StoredRanges. `file` must outlive it.
StoredRanges storedRangesOf(InputFile& file);

// The chunk a whole-file pass reads at a time into one reused buffer: large enough that the
// calls cost nothing beside the bytes, small enough that memory does not grow with the file.
constexpr std::size_t kScanChunkSize = std::size_t{1} << 20;

// The positioned reads of `file` as a ReadAt. `file` must outlive the reader.
ReadAt readerFor(InputFile& file);

// The platform's single read: up to `count` bytes at `offset`, the count actually read in
// `got` (0 at the end of the file). False when the read failed. Used by readAt.
bool readOnce(std::intptr_t handle,
              std::uint64_t offset,
              std::uint8_t* out,
              std::size_t count,
              std::size_t& got);
// The platform's answer for nextStoredRange: the first stored stretch at or after `offset`,
// which may begin before `offset` or reach past `size` (callers clamp it). False when the rest
// is a hole; `start` = `offset`, `end` = `size` when the file system cannot tell.
bool storedRangeOnce(std::intptr_t handle,
                     std::uint64_t offset,
                     std::uint64_t size,
                     std::uint64_t& start,
                     std::uint64_t& end);
void closeInputHandle(std::intptr_t handle);

// Closes what `file` holds open and clears it.
void resetInputFile(InputFile& file);
