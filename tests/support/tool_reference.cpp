#include "tool_reference.h"

#include <cstddef>

#include "api_strings.h"
#include "import_walker.h"
#include "pe_image.h"
#include "section_check.h"

bool getNTHeaders(ByteView image, const pe::IMAGE_NT_HEADERS64*& nt) {
    return findNtHeaders(image, getNTHeaders, nt);
}

bool ntHeadersOffset(ByteView image, const pe::IMAGE_NT_HEADERS64* nt, std::uint32_t& offset) {
    if (nt == nullptr || image.empty()) {
        return false;
    }
    // Compared as integers: pointers into different objects cannot be ordered portably.
    const auto base = reinterpret_cast<std::uintptr_t>(image.data());
    const auto at = reinterpret_cast<std::uintptr_t>(nt);
    if (at < base || !fitsIn(image, at - base, sizeof(pe::IMAGE_NT_HEADERS64))) {
        return false;
    }
    offset = static_cast<std::uint32_t>(at - base);
    return true;
}

bool rvaToOffset(const pe::IMAGE_NT_HEADERS64* nt,
                 ByteView image,
                 std::uint32_t rva,
                 std::uint32_t& offset) {
    std::uint32_t ntAt = 0;
    PeLayout layout;
    if (!ntHeadersOffset(image, nt, ntAt) || !decodePeLayout(image, layout) ||
        layout.ntOffset != ntAt) {
        return false;
    }
    return rvaToOffset(layout, rva, offset);
}

bool analyzeImports(ByteView image,
                    const pe::IMAGE_NT_HEADERS64* nt,
                    std::set<std::string>& names) {
    std::uint32_t ntAt = 0;
    PeLayout layout;
    if (!ntHeadersOffset(image, nt, ntAt) || !decodePeLayout(image, layout) ||
        layout.ntOffset != ntAt || !getNTHeaders(layout)) {
        return false;
    }
    ImportVisitor visitor;
    visitor.name = [&names](const std::string& name) { names.insert(name); };
    return walkImports(layout, bufferReader(image), visitor, kMaxImportNameLength,
                       ImportTables::Both) != ImportWalk::NoTable;
}

bool validPE(ByteView image) {
    const pe::IMAGE_NT_HEADERS64* nt = nullptr;
    return findNtHeaders(image, validPE, nt);
}

int countIndicators(ByteView image) {
    int count = 0;
    for (const char* name : kIndicatorNames) {
        if (containsText(image, name)) {
            ++count;
        }
    }
    return count;
}

bool getPEHeaders(ByteView image, const pe::IMAGE_NT_HEADERS64*& nt) {
    return findNtHeaders(image, getPEHeaders, nt);
}

WindowEntropy highestWindowEntropy(const ReadAt& read,
                                   std::uint64_t fileSize,
                                   std::uint64_t offset,
                                   std::uint64_t length,
                                   const std::vector<FileRange>& exempt) {
    EntropyScanner scanner(read, fileSize);
    const RangeFindings found = scanner.scan(offset, length, exempt);
    const WindowEntropy& small = found.small.highest;
    const WindowEntropy& large = found.large.highest;
    return !large.judged || (small.judged && small.bits >= large.bits) ? small : large;
}

const char* managedCapabilityName(ManagedCapability capability) {
    using C = ManagedCapability;
    switch (capability) {
        case C::ProcessEnumeration:
            return "PROCESS_ENUMERATION";
        case C::ProcessTermination:
            return "PROCESS_TERMINATION";
        case C::FileCleanup:
            return "FILE_CLEANUP";
        case C::RegistryCleanup:
            return "REGISTRY_CLEANUP";
        case C::ServiceControl:
            return "SERVICE_CONTROL";
        case C::Injection:
            return "INJECTION";
    }
    return "INJECTION";
}
