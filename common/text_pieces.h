#pragma once

#include <string>

// Visits the pieces of `text` between `separator`s in order, the way Windows reads a list of
// folders (PATH, split at ';') or a path's segments (split at '\'): an empty piece between two
// separators is visited, the empty end after a final separator is not, and an empty text has no
// pieces. `visit(piece)` returns false to stop; forEachPiece then returns false too.
template <typename Char, typename Visit>
bool forEachPiece(const std::basic_string<Char>& text, Char separator, Visit visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::basic_string<Char>::npos) {
            end = text.size();
        }
        if (!visit(text.substr(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}
