#pragma once
// The 64-byte unit of all pipe traffic and the builders of the five commands.
// Numbers are written little-endian byte by byte, whatever the host order.
#include "engine/UpdateKind.h"
#include "platform/UnitPacket.h"

#include <cstdint>

using platform::PACKET_SIZE;
inline constexpr std::uint32_t FW_IMAGE_SIZE = 65536;
inline constexpr std::uint32_t FW_BLOCK_COUNT = FW_IMAGE_SIZE / PACKET_SIZE;
inline constexpr int RESET_MODE_BYTE = 58;
inline constexpr std::uint8_t RESET_MODE_MARK = 0x3A;  // ':'

struct CommandPacket {
  std::uint8_t bytes[PACKET_SIZE];
};

CommandPacket MakeResetProbe();
CommandPacket MakeBootCommand();
CommandPacket MakeBootLoadCommand();
// For DB, VOICE, IMAGE or DEMO: announces `fileSize` bytes in its whole 64-byte blocks.
CommandPacket MakeDataStartCommand(UpdateKind kind, std::uint32_t fileSize);
// Announces the 65,536-byte image in 1,024 blocks and carries image bytes
// 65,520..65,534 as its trailer in packet bytes 40..54.
CommandPacket MakeFirmwareStartCommand(const std::uint8_t (&image)[FW_IMAGE_SIZE]);
bool IsResetModeReply(const std::uint8_t (&reply)[PACKET_SIZE]);

// Where a unit stores each kind that goes with the data start command.
std::uint32_t TargetAddress(UpdateKind kind);
