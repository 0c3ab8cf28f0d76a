#pragma once
// Counts the operator's interrupts (Ctrl-C) and makes each one ready on a
// waitable, so a loop waiting for units or for a batch wakes at once.
// Raise is async-signal-safe: the signal handler calls it.
#include "platform/WakeEvent.h"

#include <atomic>

class InterruptCounter {
 public:
  void Raise();
  int Count() const { return count_.load(); }
  platform::Waitable Signal() const { return wake_.Get(); }
  // Clears the waitable; the count stays.
  void Drain() { wake_.Clear(); }

 private:
  std::atomic<int> count_{0};
  platform::WakeEvent wake_;
};
