#pragma once
// A file as a unit received it: what its start command announced and the
// bytes of the data blocks that followed.
#include <cstdint>
#include <vector>

namespace unitsim {

// Update kinds, by the start command's target address (FW by its own command).
inline constexpr std::uint8_t KIND_DB = 0;
inline constexpr std::uint8_t KIND_VOICE = 1;
inline constexpr std::uint8_t KIND_IMAGE = 2;
inline constexpr std::uint8_t KIND_DEMO = 3;
inline constexpr std::uint8_t KIND_FW = 4;

// "DB", "VOICE", "IMAGE", "DEMO", "FW", or "?" for any other value.
const char* KindName(std::uint8_t kind);

struct ReceivedFile {
  std::uint8_t kind;
  // The byte count field of the start command.
  std::uint32_t announcedSize;
  // The received blocks' bytes, concatenated (empty when the unit does not record).
  std::vector<std::uint8_t> bytes;
  // Every announced block arrived.
  bool complete;
};

}  // namespace unitsim
