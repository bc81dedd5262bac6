#include <cstdio>
#include <string>

#include "report_files.h"

std::size_t readStandardInput(char* out, std::size_t count) {
    return std::fread(out, 1, count, stdin);
}

bool writeWholeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
