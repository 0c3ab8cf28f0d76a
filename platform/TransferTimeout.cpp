/*
 * Keeps the process-wide time-out in one atomic; relaxed order suffices because it guards no other
 * data.
 */
#include "platform/TransferTimeout.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<int> timeoutMs{PIPE_TRANSFER_TIMEOUT_MS};
}  // namespace

int TransferTimeoutMs() { return timeoutMs.load(std::memory_order_relaxed); }

void SetTransferTimeoutMs(int ms) { timeoutMs.store(ms, std::memory_order_relaxed); }

}  // namespace platform
