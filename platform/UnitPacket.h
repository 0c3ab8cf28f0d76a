#pragma once
// The units' transfer unit, which the pipes, the USB source and the engine's
// command packets all rely on: every transfer to or from a unit is one
// 64-byte packet.
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t PACKET_SIZE = 64;

}  // namespace platform
