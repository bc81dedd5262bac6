#include "go_capabilities.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "go_functab.h"

namespace {

constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;

// Literal references kept from main's code before their bytes are compared.
constexpr std::size_t kMaxLiteralReferences = std::size_t{1} << 16;
// How far from a literal's address load its length move may lie.
constexpr std::size_t kLengthWindow = 24;

std::uint64_t imageBaseOf(const PeLayout& layout) {
    const std::size_t at =
        optionalFieldOffset(layout, offsetof(pe::IMAGE_OPTIONAL_HEADER32, ImageBase),
                            offsetof(pe::IMAGE_OPTIONAL_HEADER64, ImageBase));
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!ntField32(layout, at, low) || (!isPe32(layout) && !ntField32(layout, at + 4, high))) {
        return 0;
    }
    return std::uint64_t{low} | (std::uint64_t{high} << 32);
}

// Reads `size` bytes at `rva` as the loader maps them (a zero-filled tail reads as zeros);
// false when any of them is unmapped or a read falls short.
bool readMapped(
    const PeLayout& layout, const ReadAt& read, std::uint32_t rva, std::size_t size, Bytes& out) {
    out.assign(size, 0);
    std::size_t done = 0;
    while (done < size) {
        const RvaPlace place = mapRva(layout, rva + static_cast<std::uint32_t>(done));
        if (place.kind == RvaKind::Unmapped || place.run == 0) {
            return false;
        }
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(place.run, size - done));
        if (place.kind == RvaKind::File && read(place.offset, out.data() + done, step) != step) {
            return false;
        }
        done += step;
    }
    return true;
}

// Whether the `size` bytes of the file at `offset` hold a candidate header at a 4-byte-aligned
// offset, read 1 MiB at a time: a section is read whole only when one may start in it.
// `chunk` is reused between sections, grown only as far as the largest read.
bool mayHoldTable(const ReadAt& read, std::uint64_t offset, std::uint64_t size, Bytes& chunk) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::uint64_t at = 0; at < size; at += kChunk) {
        // Each chunk carries the 8 bytes a header needs past its last aligned offset.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + 8, size - at));
        if (chunk.size() < want) {
            chunk.resize(want);
        }
        const std::size_t got = read(offset + at, chunk.data(), want);
        const ByteView view(chunk.data(), got);
        for (std::size_t i = 0; i < kChunk && i + 8 <= got; i += 4) {
            if (chunk[i + 3] == 0xFF && mayBeGoFunctionTable(view, i)) {
                return true;
            }
        }
        if (got < want) {
            return false;
        }
    }
    return false;
}

// The first section after the headers, not code, that holds a function table, read whole;
// false when none does.
bool findTable(const PeLayout& layout, const ReadAt& read, GoFunctionTable& table) {
    Bytes chunk;
    for (const PeSection& section : layout.sections) {
        if ((section.Characteristics & pe::kSectionExecute) != 0 || section.SizeOfRawData == 0 ||
            section.PointerToRawData >= layout.fileSize) {
            continue;
        }
        const std::uint64_t size = std::min<std::uint64_t>(
            section.SizeOfRawData, layout.fileSize - section.PointerToRawData);
        if (size > kMaxGoTableSection ||
            !mayHoldTable(read, section.PointerToRawData, size, chunk)) {
            continue;
        }
        Bytes bytes(static_cast<std::size_t>(size));
        if (read(section.PointerToRawData, bytes.data(), bytes.size()) != bytes.size()) {
            continue;
        }
        std::optional<GoFunctionTable> found = findGoFunctionTable(bytes);
        if (found) {
            table = std::move(*found);
            return true;
        }
    }
    return false;
}

// The lengths (1 to 63) that 32-bit immediate moves in code[from, to) store or load: a
// literal's length goes into its string header next to its address, before or after it. A
// move is an immediate whose opcode byte (C7, or B8 to BF) lies at most four bytes before it.
std::uint64_t lengthsMoved(const Bytes& code, std::size_t from, std::size_t to) {
    std::uint64_t lengths = 0;
    for (std::size_t k = from; k + 4 <= to && k + 4 <= code.size(); ++k) {
        const std::uint32_t value = le32(code, k);
        if (value == 0 || value >= 64) {
            continue;
        }
        for (std::size_t back = 1; back <= 4 && back <= k; ++back) {
            const std::uint8_t op = code[k - back];
            if (op == 0xC7 || (op >= 0xB8 && op <= 0xBF)) {
                lengths |= std::uint64_t{1} << value;
                break;
            }
        }
    }
    return lengths;
}

}  // namespace

const std::vector<GoWrapper>& goWrapperTable() {
    static const std::vector<GoWrapper> kTable = {
        {"syscall.CreateToolhelp32Snapshot", "CreateToolhelp32Snapshot"},
        {"syscall.Process32First", "Process32FirstW"},
        {"syscall.Process32Next", "Process32NextW"},
        {"syscall.TerminateProcess", "TerminateProcess"},
        // os.(*Process).Kill ends in TerminateProcess on Windows.
        {"os.(*Process).Kill", "TerminateProcess"},
        {"syscall.DeleteFile", "DeleteFileW"},
        {"syscall.RemoveDirectory", "RemoveDirectoryW"},
        // os.Remove tries DeleteFile, then RemoveDirectory; RemoveAll walks a tree with them.
        {"os.Remove", "DeleteFileW"},
        {"os.RemoveAll", "DeleteFileW"},
        // golang.org/x/sys/windows names its wrappers after the functions, without A or W.
        {"golang.org/x/sys/windows.CreateToolhelp32Snapshot", "CreateToolhelp32Snapshot"},
        {"golang.org/x/sys/windows.Process32First", "Process32FirstW"},
        {"golang.org/x/sys/windows.Process32Next", "Process32NextW"},
        {"golang.org/x/sys/windows.EnumProcesses", "EnumProcesses"},
        {"golang.org/x/sys/windows.TerminateProcess", "TerminateProcess"},
        {"golang.org/x/sys/windows.DeleteFile", "DeleteFileW"},
        {"golang.org/x/sys/windows.RemoveDirectory", "RemoveDirectoryW"},
        {"golang.org/x/sys/windows.OpenSCManager", "OpenSCManagerW"},
        {"golang.org/x/sys/windows.OpenService", "OpenServiceW"},
        {"golang.org/x/sys/windows.ControlService", "ControlService"},
        {"golang.org/x/sys/windows.DeleteService", "DeleteService"},
        {"golang.org/x/sys/windows/registry.DeleteKey", "RegDeleteKeyW"},
        {"golang.org/x/sys/windows/registry.Key.DeleteValue", "RegDeleteValueW"},
        {"golang.org/x/sys/windows/svc/mgr.Connect", "OpenSCManagerW"},
        {"golang.org/x/sys/windows/svc/mgr.ConnectRemote", "OpenSCManagerW"},
        {"golang.org/x/sys/windows/svc/mgr.(*Mgr).OpenService", "OpenServiceW"},
        {"golang.org/x/sys/windows/svc/mgr.(*Service).Control", "ControlService"},
        {"golang.org/x/sys/windows/svc/mgr.(*Service).Delete", "DeleteService"},
    };
    return kTable;
}

GoCapabilities readGoCapabilities(const PeLayout& layout,
                                  const ReadAt& read,
                                  const std::set<std::string>& names) {
    GoCapabilities out;
    GoFunctionTable table;
    if (!findTable(layout, read, table)) {
        return out;
    }
    out.goProgram = true;
    std::uint16_t machine = 0;
    if (!ntField16(layout, 4, machine) || (machine != kMachineAmd64 && machine != kMachineI386)) {
        return out;
    }
    const bool x64 = machine == kMachineAmd64;
    const std::uint64_t base = imageBaseOf(layout);
    // From Go 1.18 on the entries count from the start of the text, which the file may leave
    // at 0 for the loader to place: the linker starts the text at the first code section.
    std::uint32_t textRva = 0;
    for (const PeSection& section : layout.sections) {
        if ((section.Characteristics & pe::kSectionExecute) != 0) {
            textRva = section.VirtualAddress;
            break;
        }
    }
    const auto rvaOf = [&](std::uint64_t entry, std::uint32_t& rva) {
        const std::uint64_t r = entry >= base && base != 0 ? entry - base : entry + textRva;
        if (r > 0xFFFFFFFFu) {
            return false;
        }
        rva = static_cast<std::uint32_t>(r);
        return true;
    };

    const std::vector<GoWrapper>& wrappers = goWrapperTable();
    std::unordered_map<std::string, std::size_t> wrapperIndex;
    for (std::size_t i = 0; i < wrappers.size(); ++i) {
        wrapperIndex.emplace(wrappers[i].goName, i);
    }
    // The entries of the wrappers the linker kept, by address.
    std::unordered_map<std::uint32_t, std::size_t> wrapperAt;
    for (const GoFunction& function : table.functions) {
        const auto found = wrapperIndex.find(function.name);
        std::uint32_t rva = 0;
        if (found != wrapperIndex.end() && rvaOf(function.entry, rva)) {
            wrapperAt.emplace(rva, found->second);
        }
    }

    std::vector<bool> called(wrappers.size(), false);
    // (address, lengths moved next to its load)
    std::vector<std::pair<std::uint32_t, std::uint64_t>> literals;
    std::size_t codeRead = 0;
    Bytes code;
    for (std::size_t i = 0; i < table.functions.size(); ++i) {
        const GoFunction& function = table.functions[i];
        if (function.name.compare(0, 5, "main.") != 0) {
            continue;
        }
        const std::uint64_t end =
            i + 1 < table.functions.size() ? table.functions[i + 1].entry : table.end;
        std::uint32_t rva = 0;
        if (end <= function.entry || !rvaOf(function.entry, rva)) {
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(
            {end - function.entry, kMaxGoFunctionCode, kMaxGoMainCode - codeRead}));
        if (size == 0) {
            break;
        }
        codeRead += size;
        if (!readMapped(layout, read, rva, size, code)) {
            continue;
        }
        for (std::size_t at = 0; at + 5 <= code.size(); ++at) {
            if (code[at] == 0xE8) {
                const auto displacement = static_cast<std::int32_t>(le32(code, at + 1));
                const std::uint32_t target = rva + static_cast<std::uint32_t>(at) + 5u +
                                             static_cast<std::uint32_t>(displacement);
                const auto hit = wrapperAt.find(target);
                if (hit != wrapperAt.end()) {
                    called[hit->second] = true;
                }
                continue;
            }
            // lea r64, [rip+disp32]: REX.W (0x48 or 0x4C), 8D, ModRM with mod 00 and r/m 101.
            if (!x64 || at + 7 > code.size() || (code[at] != 0x48 && code[at] != 0x4C) ||
                code[at + 1] != 0x8D || (code[at + 2] & 0xC7) != 0x05 ||
                literals.size() >= kMaxLiteralReferences) {
                continue;
            }
            const auto displacement = static_cast<std::int32_t>(le32(code, at + 3));
            const std::uint32_t target = rva + static_cast<std::uint32_t>(at) + 7u +
                                         static_cast<std::uint32_t>(displacement);
            const std::uint64_t lengths = lengthsMoved(
                code, at >= kLengthWindow ? at - kLengthWindow : 0, at + 7 + kLengthWindow);
            if (lengths != 0) {
                literals.emplace_back(target, lengths);
            }
        }
    }
    for (std::size_t i = 0; i < wrappers.size(); ++i) {
        if (called[i]) {
            out.calls.push_back(wrappers[i].goName);
            out.capabilities.insert(wrappers[i].standsFor);
        }
    }
    std::size_t longest = 0;
    for (const std::string& name : names) {
        longest = std::max(longest, name.size());
    }
    std::sort(literals.begin(), literals.end());
    literals.erase(std::unique(literals.begin(), literals.end()), literals.end());
    Bytes text;
    for (const auto& literal : literals) {
        // A literal near the end of its section is read as far as it is mapped.
        std::size_t size = longest;
        while (size > 0 && !readMapped(layout, read, literal.first, size, text)) {
            size = size > 16 ? size - 16 : 0;
        }
        for (const std::string& name : names) {
            if (name.size() < 64 && name.size() <= text.size() &&
                (literal.second & (std::uint64_t{1} << name.size())) != 0 &&
                std::equal(name.begin(), name.end(), text.begin())) {
                out.literals.insert(name);
            }
        }
    }
    return out;
}
