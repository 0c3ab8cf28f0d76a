/*
 * Records each pause and advances a shared time instead of sleeping, with one mutex guarding hook,
 * pauses and time.
 */
#include "tests/support/VirtualClock.h"

namespace testsupport {

void VirtualClock::Sleep(std::uint32_t milliseconds) {
  // The hook is copied under the lock but called outside it, so it can itself call Now, Pauses or
  // SetHook without deadlocking.
  std::function<std::uint64_t(std::uint32_t)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  const std::uint64_t mark = hook ? hook(milliseconds) : 0;
  std::lock_guard lock(mutex_);
  pauses_.push_back({std::this_thread::get_id(), milliseconds, mark});
  // Pauses of different threads add up: two threads sleeping 100 ms each advance the time by 200.
  now_ += milliseconds;
}

void VirtualClock::SetHook(std::function<std::uint64_t(std::uint32_t)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<VirtualClock::Pause> VirtualClock::Pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

std::vector<std::uint32_t> VirtualClock::PausesOf(std::thread::id thread) const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> out;
  for (const Pause& p : pauses_)
    if (p.thread == thread) out.push_back(p.milliseconds);
  return out;
}

std::uint64_t VirtualClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

}  // namespace testsupport
