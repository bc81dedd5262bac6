#include "memory_advice.h"

// Large pages need a privilege on Windows that a scanner run by the user does not hold.
void adviseBulkBuffer(void*, std::size_t) {}
