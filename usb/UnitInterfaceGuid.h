#pragma once
// The device-interface class the units belong to. Header only, so whatever
// presents or plays units (the simulator) names the same class as the station.
#include "platform/Guid.h"

inline constexpr platform::Guid UNIT_INTERFACE_GUID = {
    0x8E120C45, 0x4968, 0x4188, {0xBA, 0x19, 0x9A, 0x82, 0x36, 0x1C, 0x8F, 0xA8}};
