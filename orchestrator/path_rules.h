#pragma once

#include <functional>
#include <string>

// True when the path, made absolute against the current directory and normalised by text alone
// ("/" to "\", "." and ".." removed, repeated separators made one), lies below C:\Windows\,
// C:\Boot\ or C:\EFI\, in any ASCII letter case. A path that cannot be made absolute (the
// empty path) counts as protected. The path is WTF-8.
bool isProtectedOSPath(const std::string& path);

// True when the file is one of the scan's own programs: its name (after the last "\" or "/", or
// after a bare drive prefix such as "C:") is, ignoring ASCII case, the name of one of the
// system's programs, and it lies in the folder of the running kelvarotha.exe, where the scan
// takes its tools from. The same name anywhere else, the current folder included, is an
// ordinary program.
bool isKelvarothaComponent(const std::string& path);

// The same rule with the test of the folder given: `isScanFolder` is asked about the file's
// folder (parentFolder, win_path.h) only when the name is a component's.
bool isKelvarothaComponentIn(const std::string& path,
                             const std::function<bool(const std::string& folder)>& isScanFolder);

// True when the file name of `path` is a component's name, ignoring ASCII case.
bool hasComponentName(const std::string& path);

// The lexical normal form of a Windows path: "/" becomes "\", repeated separators become one,
// "." segments go, each ".." goes with the name before it, and ".." right after the root goes.
// A trailing separator stays. Works on bytes, so WTF-8 passes unchanged.
std::string normalWindowsPath(const std::string& path);
