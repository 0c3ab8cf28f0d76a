#pragma once
// What a front end's loop waits on when it waits for several things at once
// (units coming and going, a worker's report, the operator's interrupt): a
// descriptor on Linux, an event or change-notification handle on Windows.
#include <cstdint>

namespace platform {

using Waitable = std::intptr_t;
inline constexpr Waitable NO_WAITABLE = -1;

// Waits until one of `waitables` (at most four) is ready or `timeoutMs` has
// passed (-1: no limit). NO_WAITABLE entries are left out. Says nothing of which was ready:
// callers look at what each stands for.
void WaitForAny(const Waitable* waitables, int count, int timeoutMs);

}  // namespace platform
