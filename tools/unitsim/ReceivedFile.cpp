/*
 * Maps update kinds to printable names; NAMES must follow the KIND_ values' order.
 */
#include "ReceivedFile.h"

namespace unitsim {

const char* KindName(std::uint8_t kind) {
  static constexpr const char* NAMES[] = {"DB", "VOICE", "IMAGE", "DEMO", "FW"};
  return kind < sizeof NAMES / sizeof NAMES[0] ? NAMES[kind] : "?";
}

}  // namespace unitsim
