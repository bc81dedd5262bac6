// Times findApplicationsBelow on one folder: prints the number of programs and the seconds.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "discovery.h"

// Takes wide arguments so that a folder name outside the ANSI code page survives the conversion to
// UTF-8.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: discovery_walk FOLDER\n", stderr);
        return 1;
    }
    const std::string root = std::filesystem::path(argv[1]).u8string();
    const auto start = std::chrono::steady_clock::now();
    std::vector<Application> applications;
    findApplicationsBelow(root, applications);
    // The clock is read before printing, so console output does not count towards the time.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%zu %.3f\n", applications.size(), took.count());
    return 0;
}
