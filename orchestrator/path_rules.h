#pragma once

#include <string>

// True when the path, made absolute against the current directory and normalised by text alone
// ("/" to "\", "." and ".." removed), lies below C:\Windows\, C:\Boot\ or C:\EFI\, in any ASCII
// letter case. A path that cannot be made absolute (the empty path) counts as protected.
bool isProtectedOSPath(const std::string& path);

// True when the path's file name (after its last "\" or "/", or after a bare drive prefix such
// as "C:") is, ignoring ASCII case, the name of one of the system's own programs.
bool isKelvarothaComponent(const std::string& path);
