/*
 * Looks names up by enum value, so both orders must match.
 */
#include "engine/UpdateKind.h"

const char* UpdateKindName(UpdateKind kind) {
  static constexpr const char* names[UPDATE_KIND_COUNT] = {"DB", "VOICE", "IMAGE", "DEMO", "FW"};
  return names[static_cast<int>(kind)];
}
