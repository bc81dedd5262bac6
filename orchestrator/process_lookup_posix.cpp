// Builds without the Windows process functions: no process can be read, so none is running.
#include "process_lookup.h"

bool getProcessPath(std::uint32_t, std::string&) {
    return false;
}

bool findExactRunningProcess(const std::string&, std::uint32_t&) {
    return false;
}
