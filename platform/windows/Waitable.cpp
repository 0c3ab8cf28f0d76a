/*
 * Blocks until one of the given waitables is ready or the time is up.
 */
#include "platform/Waitable.h"

#include <windows.h>

namespace platform {

void WaitForAny(const Waitable* waitables, int count, int timeoutMs) {
  constexpr DWORD MOST = 4;
  ::HANDLE handles[MOST] = {};
  DWORD used = 0;
  for (int i = 0; i < count && used < MOST; ++i)
    if (waitables[i] != NO_WAITABLE) handles[used++] = reinterpret_cast<::HANDLE>(waitables[i]);
  const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  // WaitForMultipleObjects fails at once on a count of zero, so the time is slept instead.
  if (used == 0)
    ::Sleep(timeout);
  else
    ::WaitForMultipleObjects(used, handles, FALSE, timeout);
}

}  // namespace platform
