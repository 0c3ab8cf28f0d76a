#pragma once
// Where units appear: the device root holds one folder per device-interface
// class, and each present unit is a folder inside its class folder.
#include "Guid.h"
#include "PathSeparator.h"

#include <string>

namespace platform {

inline constexpr const char* DEFAULT_DEVICE_ROOT = "/run/plenwick/devices";
inline constexpr const char* DEVICE_ROOT_VARIABLE = "PLENWICK_DEVICE_ROOT";

// The chosen folder source's root; else PLENWICK_DEVICE_ROOT when set and not
// empty; else /run/plenwick/devices.
std::string DeviceRoot();

// <device root><separator><braced class identifier>
std::string ClassFolder(const Guid& classGuid);

}  // namespace platform
