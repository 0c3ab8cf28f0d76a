#pragma once
// A waitable that one thread raises to wake another's WaitForAny: stays ready
// until cleared. Raise is async-signal-safe on Linux (a signal handler calls
// it); on Windows it is called from the console's handler thread.
#include "platform/Waitable.h"

namespace platform {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Raise();
  void Clear();
  Waitable Get() const { return waitable_; }

 private:
  Waitable waitable_ = NO_WAITABLE;
};

}  // namespace platform
