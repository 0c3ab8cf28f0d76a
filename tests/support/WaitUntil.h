#pragma once
// Waiting for what another thread or process does, without an event loop.
#include <functional>

namespace testsupport {

// Polls `done` every millisecond until it holds (true) or `timeoutMs` passes (false).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace testsupport
