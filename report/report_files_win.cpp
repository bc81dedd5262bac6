#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "report_files.h"
#include "win_text.h"

std::size_t readStandardInput(char* out, std::size_t count) {
    // Text mode would turn CR LF into LF and stop at a Ctrl+Z byte; the reader wants the bytes.
    static const bool binary = _setmode(_fileno(stdin), _O_BINARY) != -1;
    (void)binary;
    return std::fread(out, 1, count, stdin);
}

bool writeWholeFile(const std::string& path, const std::string& bytes) {
    std::wstring wide;
    if (!widePath(path, wide)) {
        return false;
    }
    std::FILE* file = _wfopen(wide.c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
