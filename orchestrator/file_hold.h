#pragma once

#include <cstdint>
#include <string>

#include "file_identity.h"

// What tells whether the file at a path is still the one the scan's tools began to read: its
// identity, its size and its last-write and change times (the change time moves with any
// write, rename, link or attribute change, which the last-write time alone can miss).
struct FileState {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;
    std::uint64_t change = 0;
};

inline bool operator==(const FileState& a, const FileState& b) {
    return a.identity == b.identity && a.size == b.size && a.lastWrite == b.lastWrite &&
           a.change == b.change;
}

// A program file held while its tools run. On Windows `handle` is open for reading with
// sharing for reading only (FILE_SHARE_READ), so while it is open nobody can open the file to
// write, delete or rename it, and the tools, which open it for reading and share reading,
// still can. `handle` is -1 when the hold failed (a process already has the file open for
// writing or deleting, or the file cannot be opened) or where there is no such open (other
// systems). `known` tells that `before` was read: from the hold, else through an open that
// restricts no one.
struct HeldFile {
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    std::intptr_t handle = -1;
    bool known = false;
    FileState before;
};

// Holds the file at `path` (WTF-8) before its first tool runs, as HeldFile says, and reads its
// state. True when the file is held; `held.known` may be true without it.
bool holdFile(const std::string& path, HeldFile& held);

// True when `state` now holds the state of the file at `path`, read through an open that
// asks for its attributes only and restricts no one (so the hold does not refuse it). False
// when the path names no file that can be opened.
bool readFileState(const std::string& path, FileState& state);

// Whether the file changed between holdFile and now (after the deciding tool): its state
// then was read and now either cannot be read (deleted, renamed away) or differs (another
// file under the path, or the same file written). A file whose state could not be read
// before counts as unchanged: its tools could not read it either.
bool fileChanged(const HeldFile& held, bool nowKnown, const FileState& now);
