#pragma once

#include <string>

#include "byte_reader.h"

// Reads the whole file at `path` (UTF-8; opened by its UTF-16 name on Windows) into `image`, a
// buffer sized once to the file's length, in reads of at most 64 MiB each, so a file of any size
// that memory can hold is read whole. True only when `image` holds every byte of the file.
// False for a missing, unreadable or empty file, a directory, and a file too large to be held
// in memory; `image` is then not to be used.
bool readFile(const std::string& path, ImageBuffer& image);
