/*
 * Sleeps in poll until one of the waitables is readable or the time-out passes; absent entries are
 * skipped.
 */
#include "platform/Waitable.h"

#include <poll.h>

namespace platform {

void WaitForAny(const Waitable* waitables, int count, int timeoutMs) {
  constexpr int MOST = 4;
  pollfd fds[MOST] = {};
  nfds_t used = 0;
  for (int i = 0; i < count && used < MOST; ++i)
    if (waitables[i] != NO_WAITABLE) fds[used++] = {static_cast<int>(waitables[i]), POLLIN, 0};
  ::poll(fds, used, timeoutMs);
}

}  // namespace platform
