#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "application.h"

// Prints "ProcessProtection=OS_PROTECTED" for a program in an operating-system folder (no
// process is looked at), "ProcessProtection=RUNNING_SUSPICIOUS" and "ProcessID=<id>" when the
// program's file is running (findExactRunningProcess, process_lookup.h), else
// "ProcessProtection=NOT_RUNNING".
void reportRunningProcess(const Application& application);

// The same report with the search given.
using ProcessSearch = std::function<bool(const std::string& path, std::uint32_t& processId)>;
void reportRunningProcess(const Application& application, const ProcessSearch& search);
