/*
 * Hands the device root over through one environment variable, so setting or forgetting it affects
 * the whole process. The unit names sort bytewise in number order from 0 to 99.
 */
#include "tests/support/PrivateDeviceRoot.h"

#include "platform/DeviceRoot.h"

#include <cstdlib>

namespace testsupport {

std::string UsePrivateDeviceRoot(const ScratchDir& scratch) {
  const std::string root = scratch.File("devices");
  UseDeviceRoot(root);
  return root;
}

void UseDeviceRoot(const std::string& root) { ::setenv(platform::DEVICE_ROOT_VARIABLE, root.c_str(), 1); }

void ForgetPrivateDeviceRoot() { ::unsetenv(platform::DEVICE_ROOT_VARIABLE); }

std::string DeviceRootSetting(const std::string& root) {
  return std::string(platform::DEVICE_ROOT_VARIABLE) + "=" + root;
}

std::string UnitName(int index) {
  const std::string number = std::to_string(index);
  return (index >= 0 && index < 10 ? "unit-0" : "unit-") + number;
}

// '!' is 0x21, below every digit, so unit-!5 sorts before unit-00.
std::string UnitNameSortingFirst(int index) { return "unit-!" + std::to_string(index); }

}  // namespace testsupport
