#include <exception>
#include <string>
#include <vector>

#include "entry.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv, argv + argc);
        return runProgram(args);
    } catch (...) {
        // Every program reports its failures in its own lines; this only stops a crash.
        return 2;
    }
}
