// libFuzzer target over the Go function table reader and the analyzer's reading of a Go
// program's main package. Besides the sanitizers it checks what the callers rely on: at most
// kMaxGoFunctions functions, names of at most kMaxGoNameLength bytes without a zero byte and
// adding up to no more than the input, entries that never go down and an end at or past the
// last one; the positioned reads never run past the file, and what main calls and looks up is
// drawn from the wrapper table and the names asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "go_capabilities.h"
#include "go_functab.h"
#include "pe_layout.h"
#include "pe_reference.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkTable(const GoFunctionTable& table, std::size_t size) {
    check(table.functions.size() <= kMaxGoFunctions);
    check(table.pointerSize == 4 || table.pointerSize == 8);
    std::uint64_t bytes = 0;
    std::uint64_t previous = 0;
    for (const GoFunction& f : table.functions) {
        check(f.name.size() <= kMaxGoNameLength);
        check(f.name.find('\0') == std::string::npos);
        check(f.entry >= previous);
        previous = f.entry;
        bytes += f.name.size() + 1;
    }
    check(bytes <= size);
    check(table.functions.empty() || table.end >= previous);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    if (const std::optional<GoFunctionTable> at0 = readGoFunctionTable(bytes, 0)) {
        checkTable(*at0, size);
    }
    if (const std::optional<GoFunctionTable> found = findGoFunctionTable(bytes)) {
        checkTable(*found, size);
    }

    PeLayout layout;
    if (!decodePeLayout(bytes, layout)) {
        return 0;
    }
    const ReadAt whole = bufferReader(bytes);
    const ReadAt reader = [&](std::uint64_t at, std::uint8_t* out, std::size_t count) {
        check(at < size && count <= size - at);
        return whole(at, out, count);
    };
    const std::set<std::string> names = {"OpenSCManagerW", "VirtualAllocEx", "DeleteFileW"};
    const GoCapabilities go = readGoCapabilities(layout, reader, names);
    std::set<std::string> wrappers;
    for (const GoWrapper& w : goWrapperTable()) {
        wrappers.insert(w.goName);
    }
    for (const std::string& call : go.calls) {
        check(go.goProgram && wrappers.count(call) != 0);
    }
    for (const std::string& literal : go.literals) {
        check(go.goProgram && names.count(literal) != 0);
    }
    return 0;
}
