#pragma once

#include <cstddef>
#include <string>

// Windows path forms, read from the text alone (no call to Windows), so they are the same in
// every build and tested natively. Paths are WTF-8 (or any ASCII-compatible text): every byte
// these tests look at is ASCII, and no byte of a multi-byte character can be mistaken for one.

// '\' or '/': Windows' path rules take either as a separator.
bool isPathSeparator(char c);

// "C:" at the start: an ASCII letter and a colon.
bool hasDrivePrefix(const std::string& path);

// The length of the path's root name: 2 for a drive ("C:"); for a path that begins with two
// separators and then a name, that name's end ("\\server", "\\?", "\\."); 0 otherwise.
std::size_t rootNameLength(const std::string& path);

// A root name followed by a separator ("C:\...", "\\server\...", "\\?\..."): a path that names
// the same file whatever the current folder and drive are. "C:x" (drive-relative), "\x"
// (root-relative), "x" and "\\server" alone are not.
bool isAbsolutePath(const std::string& path);

// The folder that holds `path`, by text: everything before its last separator, the separator
// kept only when it is the root's ("C:\x.exe" gives "C:\", "\x.exe" gives "\"); a bare drive
// prefix ("C:x.exe" gives "C:"); "." for a bare name.
std::string parentFolder(const std::string& path);

// A full drive path with nothing for Windows' path rules to change: "C:\" and then segments
// joined by '\' only, none empty, none "." or ".." ("C:\a\b.exe", "C:\"). A '/' anywhere, a
// doubled separator or a dot segment makes it false. Such a path can take the "\\?\" prefix
// and still name the same file.
bool isPlainDrivePath(const std::string& path);
