#pragma once

#include <cstddef>
#include <string>

// The meeting point of the programs' WTF-8 text and the UTF-16 of the Windows calls. Used by the
// platform files only.

// True when `text` is WTF-8, with `wide` then holding the same units as UTF-16.
bool wideText(const std::string& text, std::wstring& wide);

// The WTF-8 form of `length` UTF-16 units.
std::string narrowText(const wchar_t* units, std::size_t length);

// As wideText, and a full drive path ("C:\...", backslashes only, no "." or ".." and no empty
// segment) gets the "\\?\" prefix: Windows then takes the path as it is, without the MAX_PATH
// limit and without trimming trailing dots and blanks from names, so it reaches the very file
// that a listing named. Any other path goes through Windows' usual path rules.
bool widePath(const std::string& path, std::wstring& wide);

// The value of the environment variable `name` as WTF-8; empty when it is unset.
std::string environmentValue(const wchar_t* name);

// Makes LOAD_LIBRARY_SEARCH_SYSTEM32 the default search for every DLL this process loads later,
// so that a DLL beside the program or in the current folder can never stand in for a system
// one. Called first by every program. SetDefaultDllDirectories is looked up at run time: Vista
// and 7 without update KB2533623 lack it, and the program must still start there.
void restrictDllSearch();

// The system DLL `name` ("wintrust.dll"), loaded from the system folder only; null when it
// cannot be loaded. Where LOAD_LIBRARY_SEARCH_SYSTEM32 is unknown (the update above missing),
// the DLL is loaded by its full path in the system folder.
void* loadSystemLibrary(const wchar_t* name);
