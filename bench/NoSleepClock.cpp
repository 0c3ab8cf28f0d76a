/*
 * Adds up the requested milliseconds and returns without pausing the caller.
 */
#include "bench/NoSleepClock.h"

namespace bench {

void NoSleepClock::Sleep(std::uint32_t milliseconds) { skippedMs_.fetch_add(milliseconds, std::memory_order_relaxed); }

}  // namespace bench
