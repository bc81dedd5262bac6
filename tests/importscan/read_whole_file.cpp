// Reads FILE into memory exactly as dorsik must before it looks at any byte (readFile: one
// buffer of the file's length, filled by reads) and does nothing else. The benchmark times it
// beside dorsik: what dorsik costs beyond it is the parsing.
#include <string>
#include <vector>

#include "entry.h"
#include "read_file.h"

int runProgram(const std::vector<std::string>& args) {
    ImageBuffer image;
    if (args.size() != 2 || !readFile(args[1], image)) {
        printText("usage: read_whole_file FILE (a readable, non-empty file)\n");
        return 1;
    }
    return 0;
}
