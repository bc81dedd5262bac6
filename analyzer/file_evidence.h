#pragma once

#include <string>
#include <vector>

#include "evidence_source.h"
#include "name_scan.h"
#include "verdict_table.h"

// The names the analyzer looks for when it reads a program file: travesk2's seven names (each
// with up to eight more letters or digits: A/W forms, VirtualAllocExNuma) and every name of
// dorsik's capability lists (whole).
const std::vector<NamePattern>& lookedForNames();

// Reads the program file `source` as the deciding tool needs it beside the findings (see
// FileEvidence): runs the same packer check that travesk1 and Travesk1.py run, counts the seven
// function names as travesk2 does where its finding was UNKNOWN, walks the import and
// delay-import tables as dorsik does, and looks for the names a function finder could be given.
// Every check is handed the same source, opened and decoded once; each check that cannot read
// the file leaves its fields empty ("not run"). Programs carried inside the file count too, and
// with the program's path, the DLLs it loads from its own folder (see carried_programs.h).
FileEvidence readFileEvidence(const EvidenceSource& source,
                              const Findings& findings,
                              const std::string& programPath = std::string());

// The same for the file at `path`, opened once here.
FileEvidence readFileEvidence(const std::string& path, const Findings& findings);
