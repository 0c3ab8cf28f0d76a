/*
 * Blocks the calling thread for at least the given number of milliseconds.
 */
#include "SystemClock.h"

#include <chrono>
#include <thread>

namespace platform {

void SystemClock::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
