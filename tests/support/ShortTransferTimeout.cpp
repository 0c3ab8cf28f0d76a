/*
 * Swaps the platform's transfer time-out for the lifetime of an object.
 */
#include "tests/support/ShortTransferTimeout.h"

#include "platform/TransferTimeout.h"

namespace testsupport {

// Sanitizer builds run every thread several times slower.
#if defined(PLENWICK_SANITIZED_BUILD) && PLENWICK_SANITIZED_BUILD
const int ShortTransferTimeout::MS = 1000;
#else
const int ShortTransferTimeout::MS = 300;
#endif

// The old value is read before the body overwrites it, so nested objects restore correctly when
// destroyed in reverse order.
ShortTransferTimeout::ShortTransferTimeout(int ms) : before_(platform::TransferTimeoutMs()) {
  platform::SetTransferTimeoutMs(ms);
}

ShortTransferTimeout::~ShortTransferTimeout() { platform::SetTransferTimeoutMs(before_); }

}  // namespace testsupport
