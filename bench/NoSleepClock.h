#pragma once
// The benchmark's clock: the station's fixed pauses take no real time, so a
// run measures the transfers alone. It adds up the pauses it skipped.
#include "platform/Clock.h"

#include <atomic>
#include <cstdint>

namespace bench {

class NoSleepClock final : public platform::Clock {
 public:
  void Sleep(std::uint32_t milliseconds) override;
  std::uint64_t SkippedMs() const { return skippedMs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> skippedMs_{0};
};

}  // namespace bench
