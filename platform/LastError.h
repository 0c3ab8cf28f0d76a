#pragma once
// Why the last failed platform call on this thread failed, as the station's
// logic reads it after an open or a device-list request.
#include <cstdint>

namespace platform {

enum : std::uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  // The device answers but is not a unit (its endpoints do not fit).
  ERROR_GEN_FAILURE = 31,
  // The unit is held by another worker or station, or marked busy by its presenter.
  ERROR_SHARING_VIOLATION = 32,
  ERROR_INSUFFICIENT_BUFFER = 122,
  // The unit is bound to a system driver, which no station takes it from.
  ERROR_DEVICE_IN_USE = 2404,
  ERROR_NO_MORE_ITEMS = 259,
};

std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);

}  // namespace platform
