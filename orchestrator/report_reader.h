#pragma once

#include <string>

// Removes space, TAB, CR and LF (and no other byte) from both ends.
std::string trim(std::string text);

// The value of the first line that is a bare verdict word or begins with "Result:", else
// "UNKNOWN". Lines are trimmed first; matching is case-sensitive.
std::string extractResult(const std::string& report);

// The trimmed value after `key` (which includes its "=") on the first trimmed line that begins
// with it, else "UNKNOWN".
std::string extractKeyValue(const std::string& report, const std::string& key);

// extractKeyValue with the key "DORSIK_RESULT=".
std::string findDorsikResult(const std::string& report);

// The deciding tool's verdict: "SUSPICIOUS" when its text holds "Kelvarotha:\nSUSPICIOUS"
// anywhere, else "CLEAN" when it holds "Kelvarotha:\nCLEAN", else "UNKNOWN".
std::string findFinalVerdict(const std::string& analyzerText);
