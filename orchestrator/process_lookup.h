#pragma once

#include <cstdint>
#include <string>

#include "application.h"

// True when `path` now holds the image path (UTF-8) of the process `processId`, read with
// query-only rights. False when the process cannot be opened or its path cannot be read or
// converted (an image path of 260 UTF-16 units or more included); `path` is then unchanged.
bool getProcessPath(std::uint32_t processId, std::string& path);

// True when a running process's image path equals `path` (made canonical as far as it exists,
// then compared in ASCII lower case); `processId` then holds the first such process in
// snapshot order. False otherwise, with `processId` unchanged.
bool findExactRunningProcess(const std::string& path, std::uint32_t& processId);

// Prints "ProcessProtection=OS_PROTECTED" for a program in an operating-system folder (no
// process is looked at), "ProcessProtection=RUNNING_SUSPICIOUS" and "ProcessID=<id>" when the
// program's file is running, else "ProcessProtection=NOT_RUNNING".
void reportRunningProcess(const Application& application);
