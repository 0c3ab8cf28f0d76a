#pragma once
// Points the station at a device root inside a test's scratch folder, and
// names simulated units so that their bytewise order is their number order.
#include "platform/DeviceRoot.h"
#include "tests/support/ScratchDir.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string UsePrivateDeviceRoot(const ScratchDir& scratch) {
  const std::string root = scratch.File("devices");
  ::setenv(platform::DEVICE_ROOT_VARIABLE, root.c_str(), 1);
  return root;
}

inline void ForgetPrivateDeviceRoot() { ::unsetenv(platform::DEVICE_ROOT_VARIABLE); }

// unit-00, unit-01, ...
inline std::string UnitName(int index) {
  char name[24];  // room for any int
  std::snprintf(name, sizeof name, "unit-%02d", index);
  return name;
}

}  // namespace testsupport
