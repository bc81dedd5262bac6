#pragma once

#include <array>
#include <string>

// One of the five checks the scan runs on every program, in the order of the report and of the
// deciding tool's command line.
struct Check {
    // The report line's key: "Travesk1" prints as "Travesk1=<finding>".
    const char* label;
    // The program the check ships in the scanner's folder; it counts as one of the scan's own
    // files (path_rules.h).
    const char* program;
    // The script the scan hands to python in the program's place (the program runs beside
    // it), or nullptr when the scan runs the program itself.
    const char* script;
    // The finding read from the check's captured output.
    std::string (*readFinding)(const std::string& output);
};

// The five checks: the packer check (Travesk1.py through python), travesk2, travesk3, card
// (the signature) and dorsik.
extern const std::array<Check, 5> kChecks;

// The deciding tool, run last with the five findings, and the scanner itself.
constexpr const char* kDecidingProgram = "analyzer.exe";
constexpr const char* kScannerProgram = "kelvarotha.exe";
