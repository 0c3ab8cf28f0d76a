/*
 * Builds the command packets that start each exchange and reads the reset-mode mark in a reply.
 * Every builder goes through one helper that fixes the layout: marker in byte 0, letters in 1..3,
 * then target, byte count and block count as 32-bit numbers at 4, 8 and 12. The firmware start
 * alone adds a trailer behind them.
 */
#include "engine/CommandPacket.h"

#include <cstring>

namespace {

constexpr std::uint8_t MARKER = 0x23;  // '#'
constexpr int TRAILER_OFFSET = 40;
constexpr int TRAILER_SIZE = 15;
constexpr std::uint32_t TRAILER_START = 0xFFF0;

// Lowest byte first: 0x340000 is written as 00 00 34 00.
void PutLe32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

CommandPacket Command(const char (&letters)[4], std::uint32_t target, std::uint32_t byteCount,
                      std::uint32_t blockCount) {
  // Zeroed first, so the bytes no field covers go out as zeros.
  CommandPacket p{};
  p.bytes[0] = MARKER;
  std::memcpy(p.bytes + 1, letters, 3);
  PutLe32(p.bytes + 4, target);
  PutLe32(p.bytes + 8, byteCount);
  PutLe32(p.bytes + 12, blockCount);
  return p;
}

}  // namespace

CommandPacket MakeResetProbe() { return Command("RH\0", 0, 0, 1); }
CommandPacket MakeBootCommand() { return Command("BT\0", 0, 0, 1); }
CommandPacket MakeBootLoadCommand() { return Command("WB\0", 0, 0, 1); }

CommandPacket MakeDataStartCommand(UpdateKind kind, std::uint32_t fileSize) {
  // The division rounds down: 1,000 bytes are announced with a byte count of 1,000 and 15 blocks,
  // which hold 960.
  return Command("WDS", TargetAddress(kind), fileSize, fileSize / PACKET_SIZE);
}

CommandPacket MakeFirmwareStartCommand(const std::uint8_t (&image)[FW_IMAGE_SIZE]) {
  CommandPacket p = Command("WFE", 0, FW_IMAGE_SIZE, FW_BLOCK_COUNT);
  std::memcpy(p.bytes + TRAILER_OFFSET, image + TRAILER_START, TRAILER_SIZE);
  return p;
}

bool IsResetModeReply(const std::uint8_t (&reply)[PACKET_SIZE]) { return reply[RESET_MODE_BYTE] == RESET_MODE_MARK; }

// VOICE shares the 0 at the end with FW, whose own start command passes 0 without asking here.
std::uint32_t TargetAddress(UpdateKind kind) {
  switch (kind) {
    case UpdateKind::DB: return 0x200000;
    case UpdateKind::IMAGE: return 0x340000;
    case UpdateKind::DEMO: return 0x3F8000;
    case UpdateKind::VOICE:
    case UpdateKind::FW: break;
  }
  return 0;
}
