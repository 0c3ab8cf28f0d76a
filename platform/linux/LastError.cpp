/*
 * Keeps the last error per thread, so one thread's failure never overwrites another's.
 */
#include "platform/LastError.h"

namespace platform {
namespace {
thread_local std::uint32_t lastError = ERROR_SUCCESS;
}  // namespace

std::uint32_t GetLastError() { return lastError; }

void SetLastError(std::uint32_t error) { lastError = error; }

}  // namespace platform
