// libFuzzer target over the .NET metadata reader. Besides the sanitizers it checks what the
// callers rely on: every name kept is at most kMaxClrNameLength bytes and holds no zero byte,
// the lists stay within their bounds, the positioned reads never run past the file, and, where
// the plain reference reader answers (metadata wholly in the file), the reader gives the same
// status, the same platform calls and member references in the same order, the same count of
// skipped rows and the same answer on the WMI class.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clr_metadata.h"
#include "clr_reference.h"
#include "pe_layout.h"
#include "pe_reference.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkName(const std::string& name) {
    check(name.size() <= kMaxClrNameLength);
    check(name.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView image(data, size);
    PeLayout layout;
    decodePeLayout(image, layout);
    const ReadAt whole = bufferReader(image);
    const ReadAt reader = [&](std::uint64_t at, std::uint8_t* out, std::size_t count) {
        check(at < size && count <= size - at);
        return whole(at, out, count);
    };
    const ManagedImports read = readManagedImports(layout, reader);
    check(read.platformCalls.size() + read.members.size() <= kMaxClrEntries);
    check(read.status == ClrRead::Unreadable || read.status == ClrRead::TooLarge ||
          read.reason.empty());
    check(read.status != ClrRead::Unreadable || !read.reason.empty());
    for (const PlatformCall& call : read.platformCalls) {
        checkName(call.module);
        checkName(call.name);
        check(!call.name.empty());
        check(call.suffixed.empty() || call.suffixed.size() == call.name.size() + 1);
    }
    check(read.userStrings.size() <= kMaxClrUserStrings);
    for (const std::string& text : read.userStrings) {
        checkName(text);
        check(!text.empty());
    }
    for (const MemberReference& member : read.members) {
        checkName(member.typeNamespace);
        checkName(member.typeName);
        checkName(member.member);
    }

    bool answered = false;
    const ManagedImports reference = referenceManagedImports(image, answered);
    if (!answered) {
        return 0;
    }
    check(reference.status == read.status);
    if (read.status != ClrRead::Read) {
        return 0;
    }
    check(reference.wmiProcessClass == read.wmiProcessClass);
    check(reference.skippedRows == read.skippedRows);
    check(reference.platformCalls.size() == read.platformCalls.size());
    for (std::size_t i = 0; i < read.platformCalls.size(); ++i) {
        check(reference.platformCalls[i].module == read.platformCalls[i].module);
        check(reference.platformCalls[i].name == read.platformCalls[i].name);
        check(reference.platformCalls[i].suffixed == read.platformCalls[i].suffixed);
    }
    check(reference.members.size() == read.members.size());
    for (std::size_t i = 0; i < read.members.size(); ++i) {
        check(reference.members[i].typeNamespace == read.members[i].typeNamespace);
        check(reference.members[i].typeName == read.members[i].typeName);
        check(reference.members[i].member == read.members[i].member);
    }
    return 0;
}
