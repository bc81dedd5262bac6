#include <sys/mman.h>

#include <cstdint>

#include "memory_advice.h"

void adviseBulkBuffer(void* start, std::size_t size) {
#if defined(MADV_HUGEPAGE)  // Linux; other systems have no such hint
    constexpr std::uintptr_t kPage = 4096;
    // madvise takes whole pages: advise only those that lie wholly inside the buffer.
    const auto begin = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + size) & ~(kPage - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)start;
    (void)size;
#endif
}
