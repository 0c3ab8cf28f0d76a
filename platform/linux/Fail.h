#pragma once
// How a failed platform call ends: the reason in the thread's last error, and
// the failure value its caller checks (false, or the absent handle).
#include "platform/Handle.h"
#include "platform/LastError.h"

#include <cstdint>

namespace platform {

inline bool Fail(std::uint32_t error) {
  SetLastError(error);
  return false;
}

inline HANDLE FailOpen(std::uint32_t error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace platform
