#pragma once
// The station's fixed pauses go through a clock so tests and benchmarks can
// run the schedule in virtual time while the product sleeps for real.
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

}  // namespace platform
