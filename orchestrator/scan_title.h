#pragma once

#include <cstdint>
#include <string>

// The console window's title while the scan runs: the scan's standard output is often
// redirected to a file, and the title is then the one place that shows how far it has come.

// The title while discovery walks: "Kelvarotha: searching... 12,345 files", the files listed
// so far (programs or not), grouped by thousands.
std::string searchingTitle(std::uint64_t filesListed);

// The title while program `number` (from 1) of `total` is analyzed:
// "Kelvarotha: 120 of 2,000 - setup.exe". The name is shown as the report shows it (a character
// below U+0020 as "<U+00XX>"), and a name longer than kTitleNameLength bytes is cut at a
// character's start and ends in "...".
constexpr std::size_t kTitleNameLength = 120;
std::string scanningTitle(std::uint64_t number, std::uint64_t total, const std::string& name);

// `value` in decimal with a "," between each group of three digits: 12345 as "12,345".
std::string groupedNumber(std::uint64_t value);

// Whether the title should change now, `nowMs` milliseconds into the scan: at most every
// kTitleIntervalMs, so a walk of a million files costs a few hundred title changes, not a
// million. `lastMs` holds the time of the last change and is set when the answer is true; the
// first question (lastMs at kNeverShown) is always answered yes.
constexpr std::uint64_t kTitleIntervalMs = 250;
constexpr std::uint64_t kNeverShown = UINT64_MAX;
bool titleDue(std::uint64_t nowMs, std::uint64_t& lastMs);
