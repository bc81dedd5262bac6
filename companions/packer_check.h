#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pe_layout.h"

// The packer check behind travesk1 (and Travesk1.py, which runs it): does a program file look
// packed or obfuscated, so that its real code only appears once it runs? Four signs, each
// worth points:
//   packer section name        +2  a section named as packers name theirs
//   high-entropy code          +2  an executable section whose bytes look compressed
//   high-entropy data          +1  another section (resources aside) that looks compressed
//   entry point outside code   +2  in no section, or in one that is not executable
//   loader-only imports        +2  little more than the functions that load libraries and
//                                  look up functions at run time
// kPackedFrom points or more: SUSPICIOUS; fewer: CLEAN. Reads the headers through the layout
// reader and only samples of the section bytes, never the whole file.

constexpr int kPackedFrom = 2;
// Entropy in bits per byte from which a section counts as compressed or encrypted. Compiled
// code sits near 6; compressed or encrypted bytes near 8.
constexpr double kHighEntropy = 7.2;
// Sections with fewer bytes in the file say too little for their entropy to mean anything.
constexpr std::uint32_t kEntropyMinBytes = 1024;
// Larger sections are sampled in kEntropyBlocks evenly spaced blocks of kEntropyBlockBytes.
constexpr std::uint32_t kEntropyBlockBytes = 64 * 1024;
constexpr std::uint32_t kEntropyBlocks = 16;
// Only the first sections are judged: the Windows loader of old refused more than 96, and a
// crafted table of 65,535 headers over one range of bytes must not make the check slow.
constexpr std::size_t kMaxJudgedSections = 96;

struct PackerReport {
    // "SUSPICIOUS", "CLEAN" or "UNKNOWN" (the file could not be read as a PE image).
    std::string verdict = "UNKNOWN";
    int points = 0;
    // One phrase per sign found, in the order of the list above; for UNKNOWN the one reason.
    std::vector<std::string> reasons;
    // What the import walk saw, for callers that weigh imports themselves.
    bool importTable = false;
    std::set<std::string> importedNames;
};

// Checks the PE image behind `read` (`fileSize` bytes). Always fills `report`; false when the
// file is not a PE image this check can read (verdict UNKNOWN with its reason).
bool checkPacking(const ReadAt& read, std::uint64_t fileSize, PackerReport& report);

// The same for the file at `path` (UTF-8; opened by its UTF-16 name on Windows). False, with
// verdict UNKNOWN and the reason, when the file cannot be opened or read.
bool checkPackingFile(const std::string& path, PackerReport& report);

// Shannon entropy in bits per byte of the `length` bytes at `offset` (clipped to the file),
// sampled as described above. False when fewer than kEntropyMinBytes of them lie in the file.
bool sampledEntropy(const ReadAt& read,
                    std::uint64_t fileSize,
                    std::uint64_t offset,
                    std::uint64_t length,
                    double& bits);

// The report travesk1 prints: "Result: " and the verdict first, then "Reason: " lines, then
// "Points:" and "FILE_MODIFIED=NO" for an image that was judged. Every line ends with LF and
// holds printable ASCII only.
std::string formatPackerReport(const PackerReport& report);
