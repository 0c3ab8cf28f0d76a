#pragma once
// Points the station at a device root inside a scratch folder, and names
// simulated units so that their bytewise order is their number order.
#include "tests/support/ScratchDir.h"

#include <string>

namespace testsupport {

// Sets the device root of this process to <scratch>/devices; that path.
std::string UsePrivateDeviceRoot(const ScratchDir& scratch);
// Sets the device root of this process to `root`, wherever it is.
void UseDeviceRoot(const std::string& root);
void ForgetPrivateDeviceRoot();
// The environment entry ("NAME=value") that gives a child process `root` as its device root.
std::string DeviceRootSetting(const std::string& root);

// unit-00, unit-01, ... unit-99, unit-100, ...
std::string UnitName(int index);
// unit-!0, unit-!1, ...: each sorts before every UnitName, so a unit of this
// name plugged mid-batch takes a slot ahead of the batch's units.
std::string UnitNameSortingFirst(int index);

}  // namespace testsupport
