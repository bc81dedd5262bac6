#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "application.h"
#include "file_identity.h"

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

// Prints "ProcessProtection=OS_PROTECTED" for a program in an operating-system folder (no
// process is looked at), "ProcessProtection=RUNNING_SUSPICIOUS" and "ProcessID=<id>" when the
// program's file is running (findExactRunningProcess, process_lookup.h), else
// "ProcessProtection=NOT_RUNNING".
void reportRunningProcess(const Application& application);

// The same report with the search given.
using ProcessSearch = std::function<bool(const std::string& path, std::uint32_t& processId)>;
void reportRunningProcess(const Application& application, const ProcessSearch& search);
