#pragma once

#include <cstdint>

namespace bench {

// How many times global operator new has run in this program. Linking
// allocation_counter.cpp replaces the global operators with counting ones.
uint64_t Allocations();

}  // namespace bench
