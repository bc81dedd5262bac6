#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_identity.h"

// The scan's questions about running processes. process_lookup_win.cpp asks Windows;
// elsewhere process_lookup_posix.cpp stands in, so that the portable logic builds and is tested
// natively: no process can be read there, so none is running. The choice among the processes
// (findProcessWithImage) is portable and tested natively.

// Reads the identity of a process's image file; false when the process or its image cannot be
// opened or named.
using ImageIdentity = std::function<bool(std::uint32_t processId, FileIdentity& identity)>;

// The first of `processIds` (in their order) whose image has the identity `target`; processes
// whose image cannot be identified are passed over. False when none matches, with `processId`
// unchanged.
bool findProcessWithImage(const FileIdentity& target,
                          const std::vector<std::uint32_t>& processIds,
                          const ImageIdentity& imageIdentity,
                          std::uint32_t& processId);

// True when `path` now holds the image path (WTF-8) of the process `processId`, read with
// query-only rights, however long it is. False when the process cannot be opened or its path
// cannot be read; `path` is then unchanged.
bool getProcessPath(std::uint32_t processId, std::string& path);

// True when a running process's image is the very file at `path`: the same volume serial
// number and file index, whatever the spelling of either path and whatever links lie on the
// way. `processId` then holds the first such process in snapshot order. False otherwise (the
// program file cannot be opened included), with `processId` unchanged.
bool findExactRunningProcess(const std::string& path, std::uint32_t& processId);
