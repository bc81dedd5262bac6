#pragma once

#include <set>
#include <string>
#include <vector>

// True when some element of `wanted` is an element of `names`, compared whole and byte for byte.
// Either set being empty gives false.
bool containsAny(const std::set<std::string>& names, const std::set<std::string>& wanted);

// Which of the five cleaner capabilities an import name set shows.
struct CleanerCapabilities {
    bool processEnumeration = false;
    bool processTermination = false;
    bool fileCleanup = false;
    bool registryCleanup = false;
    bool serviceControl = false;
};

CleanerCapabilities findCapabilities(const std::set<std::string>& names);

// The full report for an image whose import table was walked, every line ending with LF.
std::string importReport(const std::string& target, const std::set<std::string>& names);

// The report for an image without a usable import table.
std::string noImportTableReport(const std::string& target);

// The whole run of the analyzer on its command line (`args[0]` is the program name, `args[1]`
// the file): fills `report` with the text to print and returns the exit status, 1 only when no
// file was named.
int dorsikReport(const std::vector<std::string>& args, std::string& report);
