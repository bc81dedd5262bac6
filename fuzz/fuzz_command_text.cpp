#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "command_text.h"

// The command text reader and its screen. Properties: the reader fed the input in chunks of 1 to
// 32 bytes (the input's last byte chooses) finds exactly what it finds fed the whole input at
// once, so no word, literal, UTF-16 unit or encoded argument depends on where a read ends; and
// the screen's windows are in order, each within the input's reach, and never more than the
// names' bound is kept.
namespace {

bool sameSight(const CommandSight& a, const CommandSight& b) {
    for (std::size_t g = 0; g < kCommandGroups; ++g) {
        if (a.groups[g] != b.groups[g]) {
            return false;
        }
    }
    if (a.names.size() != b.names.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.names.size(); ++i) {
        if (a.names[i].name != b.names[i].name || a.names[i].group != b.names[i].group) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CommandTextScan whole;
    whole.feed(data, size);
    const CommandSight all = whole.finish();
    const std::size_t chunk = size > 0 ? 1 + data[size - 1] % 32 : 1;
    CommandTextScan pieces;
    for (std::size_t at = 0; at < size; at += chunk) {
        pieces.feed(data + at, size - at < chunk ? size - at : chunk);
    }
    if (!sameSight(all, pieces.finish()) || all.names.size() > kMaxCommandNames) {
        std::abort();
    }
    CommandWindows windows;
    windows.screen(data, size, 0);
    std::uint64_t last = 0;
    for (const auto& window : windows.windows) {
        if (window.first >= window.second || window.first < last || window.first >= size + 1) {
            std::abort();
        }
        last = window.second;
    }
    const CommandSight screened = findCommandText(data, size);
    if (screened.names.size() > kMaxCommandNames) {
        std::abort();
    }
    return 0;
}
