#pragma once

#include <string>

// One discovered program: its file name as found on disk and its full path, both UTF-8.
struct Application {
    std::string name;
    std::string path;
};
