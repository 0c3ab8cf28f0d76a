#pragma once
// The product's clock: pauses are real sleeps.
#include "Clock.h"

namespace platform {

class SystemClock final : public Clock {
 public:
  void Sleep(std::uint32_t milliseconds) override;
};

}  // namespace platform
