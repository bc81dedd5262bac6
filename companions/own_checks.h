#pragma once

#include <string>

#include "verdict_table.h"

// Reads the program file at `path` for the findings that did not answer on their own (see
// needsOwnPackerCheck, needsOwnNameCount and needsOwnImportCheck): runs the same packer check
// that travesk1 and Travesk1.py run, counts the seven function names as travesk2 does, and runs
// dorsik's import check. Only what is needed
// is read; a file that cannot be read leaves the fields at "not run".
OwnChecks lookAtFile(const std::string& path, const Findings& findings);
