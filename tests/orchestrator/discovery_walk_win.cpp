// Runs discovery below each FOLDER given and prints the last line "<programs> <seconds>".
// With --list first, each record comes before it as "<name> TAB <path>" (WTF-8), then each
// folder that could not be read as "Not read: <path>".
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "discovery.h"
#include "entry.h"

int runProgram(const std::vector<std::string>& args) {
    std::size_t first = 1;
    const bool list = args.size() > 1 && args[1] == "--list";
    if (list) {
        ++first;
    }
    if (args.size() <= first) {
        printText("usage: discovery_walk [--list] FOLDER...\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Application> applications;
    std::vector<std::string> notRead;
    for (std::size_t i = first; i < args.size(); ++i) {
        findApplicationsBelow(args[i], applications, &notRead);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (list) {
        std::string text;
        for (const Application& application : applications) {
            text += application.name + "\t" + application.path + "\n";
        }
        for (const std::string& folder : notRead) {
            text += "Not read: " + folder + "\n";
        }
        printText(text);
    }
    char figures[64];
    std::snprintf(figures, sizeof(figures), "%zu %.3f\n", applications.size(), took.count());
    printText(figures);
    return 0;
}
