/*
 * Searches one piece of a file for system-call stubs and adds them to a tally that the caller
 * carries from piece to piece. Candidates are found by a rare byte, confirmed by their neighbours,
 * sorted, then counted by file offset. A separate check recognises by name the DLLs that export
 * such stubs.
 */
#include "syscall_stubs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ascii.h"

void countSite(CodeSites& sites, std::uint64_t at) {
    // Without the count test, a first site at offset 0 would be dropped, since lastOffset starts
    // at 0.
    if (sites.count > 0 && at <= sites.lastOffset) {
        return;
    }
    if (sites.count == 0) {
        sites.firstOffset = at;
    }
    ++sites.count;
    sites.lastOffset = at;
}

void scanSyscallStubs(ByteView bytes, std::uint64_t base, SyscallStubs& found) {
    const std::uint8_t* p = bytes.data();
    const std::size_t size = bytes.size();
    if (size < 10) {
        return;
    }
    // The last byte of `mov r10, rcx` in either encoding (D1 or CA) is rare in data and code
    // alike, so the search hops from one to the next with memchr.
    std::vector<std::size_t> starts;
    for (const std::uint8_t anchor : {std::uint8_t{0xD1}, std::uint8_t{0xCA}}) {
        const std::uint8_t first = anchor == 0xD1 ? 0x4C : 0x49;
        const std::uint8_t second = anchor == 0xD1 ? 0x8B : 0x89;
        std::size_t from = 2;
        while (from + 8 <= size) {
            // The last anchor tried is at size - 8, leaving room for a ten-byte stub: with size
            // 10, only offset 2 is searched.
            const void* hit = std::memchr(p + from, anchor, size - 8 - from + 1);
            if (hit == nullptr) {
                break;
            }
            const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
            from = at + 1;
            const std::size_t i = at - 2;
            if (p[i] != first || p[i + 1] != second || p[i + 3] != 0xB8) {
                continue;
            }
            const std::size_t callFrom = i + 8;
            // Stopping at size - 1 keeps p[k + 1] inside the piece.
            const std::size_t callTo = std::min(size - 1, callFrom + kSyscallReach);
            bool call = false;
            for (std::size_t k = callFrom; !call && k < callTo; ++k) {
                call = p[k] == 0x0F && p[k + 1] == 0x05;
            }
            if (call) {
                starts.push_back(i);
            }
        }
    }
    // Each anchor's pass adds its own rising run; unsorted, countSite would drop second-pass stubs
    // lying before the first pass's last.
    std::sort(starts.begin(), starts.end());
    for (const std::size_t i : starts) {
        countSite(found, base + i);
    }
}

bool isSystemCallLayer(const std::string& path, bool isDll) {
    if (!isDll) {
        return false;
    }
    const std::size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string lower;
    for (const char c : base) {
        lower += asciiLower(c);
    }
    return lower == "ntdll.dll" || lower == "win32u.dll";
}
