// Reads FILE whole into memory (readFile: one buffer of the file's length, filled by reads) and
// does nothing else. The benchmark times it beside dorsik, which reads only the headers and the
// import tables by position: what any reader of the whole file costs at least.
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
