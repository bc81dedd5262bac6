#pragma once

#include <array>
#include <string>

#include "byte_reader.h"

// The seven function names searched for, in report order. None carries an A or W suffix, so
// each also matches both variants and any longer name that contains it (VirtualAllocExNuma).
constexpr std::array<const char*, 7> kIndicatorNames = {
    "CreateRemoteThread", "WriteProcessMemory", "VirtualAllocEx", "VirtualProtectEx", "WinExec",
    "URLDownloadToFile",  "RegSetValueEx",
};

// The minimal PE signature test: at least 64 bytes, "MZ", a non-negative e_lfanew with 24
// bytes from it to the end, and "PE\0\0" there. Reads nothing beyond e_lfanew + 24 bytes; the
// optional header and the section table are not looked at.
bool validPE(const Bytes& image);

// True when `text` occurs anywhere in `image`, comparing each byte after ASCII lower-casing
// (A-Z only). Plain bytes: UTF-16 text is not decoded. An empty text is never found. The image
// is neither copied nor changed, and the scan stops at the first occurrence.
bool containsText(const Bytes& image, const std::string& text);

// How many of kIndicatorNames occur in `image` (0 to 7); each name counts once.
int countIndicators(const Bytes& image);
