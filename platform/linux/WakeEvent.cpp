/*
 * Wakes a waiting poll through an eventfd: raises add up in its counter and one clear takes it
 * back to zero, so several raises before a clear make one wake.
 */
#include "platform/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <cstdint>

namespace platform {

WakeEvent::WakeEvent() : waitable_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
  if (waitable_ >= 0) ::close(static_cast<int>(waitable_));
}

void WakeEvent::Raise() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(static_cast<int>(waitable_), &one, sizeof one);
}

void WakeEvent::Clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t ignored = ::read(static_cast<int>(waitable_), &count, sizeof count);
}

}  // namespace platform
