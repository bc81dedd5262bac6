#pragma once

#include <cstddef>

// Tells the system that the `size` bytes at `start`, not yet touched, will be filled in one go
// and read through: where it can, it backs them with large pages, so loading a big file costs
// one page fault per 2 MiB instead of one per 4 KiB. Only a hint: nothing changes when the
// system has no such pages.
void adviseBulkBuffer(void* start, std::size_t size);
