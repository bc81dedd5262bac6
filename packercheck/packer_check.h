#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "entropy_scan.h"
#include "evidence_source.h"
#include "name_screen.h"
#include "pe_layout.h"

// The packer check behind travesk1 (and Travesk1.py, which runs it): does a program file look
// packed or obfuscated, so that its real code only appears once it runs? Five signs, each
// worth points:
//   packer section name        +2  a section named as packers name theirs
//   high-entropy code          +2  an executable section holding a window of bytes that looks
//                                  compressed
//   high-entropy data          +1  such a large window in another section (resource data that the
//                                  resource directory describes aside); +2 when the rest of the
//                                  image looks like an unpacking stub (see below)
//   entry point outside code   +2  in no section, or in one that is not executable
//   loader-only imports        +2  little more than the functions that load libraries and
//                                  look up functions at run time
// kPackedFrom points or more: SUSPICIOUS; fewer: CLEAN.
//
// Entropy is taken over windows that slide across the whole raw data of every section, so a
// payload cannot hide between samples or be diluted by padding: the highest window counts.
// The file is read once, front to back, in one pass over the union of the sections' raw data:
// however many sections the table declares and however they overlap, the work is linear in the
// file's size.
//
// An image looks like an unpacking stub when its imports are mostly loader and memory
// functions (a library loader, a function finder, and at least as many such functions as all
// other entries together: a handful of harmless extra imports does not hide them), or when its
// entry point lies in a writable section or outside the first executable section (where
// compilers put code; packers append their stub after the payload).

constexpr int kPackedFrom = 2;

struct PackerReport {
    // "SUSPICIOUS", "CLEAN" or "UNKNOWN" (the file could not be read as a PE image).
    std::string verdict = "UNKNOWN";
    int points = 0;
    // One phrase per sign found, in the order of the list above; for UNKNOWN the one reason.
    std::vector<std::string> reasons;
};

// What the check counts of an import table: the names imported by name, the descriptors and the
// entries imported by ordinal. `uncounted` holds the by-name entries not among `names`: names
// longer than 64 bytes (no loader function's name is near that), and every further name once
// 4,096 distinct ones are kept.
struct Imports {
    std::size_t dlls = 0;
    std::size_t ordinals = 0;
    std::size_t uncounted = 0;
    std::set<std::string> names;
};

// Walks the import directory with the common walker. Damaged descriptors, thunk tables and
// names are skipped and the walk goes on. False when the walk finds no table (the image does
// not declare the directory, or its address is not in the file): a program that imports
// nothing, which resolves every function itself.
bool countImports(const PeLayout& layout, const ReadAt& read, Imports& imports);

// The functions through which a program finds another function by its name at run time: the
// packer check's sign of an unpacking stub and the analyzer's sign of names looked up.
const std::unordered_set<std::string>& functionFinders();

// The longest import name the check reads: every loader function's name is far shorter, and a
// crafted table of millions of long names must not cost their length each. A walk with this
// limit sees what countImports sees.
constexpr std::size_t kImportNameLimit = 64;

// Counts the import table's entries as countImports does, from a walk the caller makes for its
// own reasons (walkImports with kImportNameLimit): hand it the walk's calls while the walk is in
// the import table (the first table walked).
class ImportCounter {
   public:
    void descriptor();
    void ordinal();
    void name(const std::string& name);
    void longName();
    const Imports& imports() const {
        return imports_;
    }

   private:
    Imports imports_;
    // The kept names hashed as well, behind a screen: every entry is looked up, and a table may
    // hold millions.
    std::unordered_set<std::string> kept_;
    NameScreen screen_;
};

// An import table counted by the caller's walk: `walked` when the image declares an import
// directory and the walk announced the import table.
struct CountedImports {
    bool walked = false;
    Imports imports;
};

// Checks the PE image behind `read` (`fileSize` bytes). Always fills `report`; false when the
// file is not a PE image this check can read (verdict UNKNOWN with its reason). `stored`, when
// given, tells the stretches the file stores: holes are not read (they read as zeros).
// `counted`, when given, is the image's import table as the caller's walk counted it, and the
// check does not walk the table again.
bool checkPacking(const ReadAt& read,
                  std::uint64_t fileSize,
                  PackerReport& report,
                  const StoredRanges& stored = {},
                  const CountedImports* counted = nullptr);

// The check over the program file `source` (its layout already decoded). Empty when the file
// could not be read; otherwise the report, verdict UNKNOWN with its reason for a file that is no
// PE image this check can judge.
std::optional<PackerReport> checkPacking(const EvidenceSource& source,
                                         const CountedImports* counted = nullptr);

// The same for the file at `path` (UTF-8; opened by its UTF-16 name on Windows). False, with
// verdict UNKNOWN and the reason, when the file cannot be opened or read.
bool checkPackingFile(const std::string& path,
                      PackerReport& report,
                      const CountedImports* counted = nullptr);

// The report travesk1 prints: "Result: " and the verdict first, then "Reason: " lines, then
// "Points:" and "FILE_MODIFIED=NO" for an image that was judged. Every line ends with LF and
// holds printable ASCII only.
std::string formatPackerReport(const PackerReport& report);
