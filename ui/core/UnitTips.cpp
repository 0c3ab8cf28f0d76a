/*
 * Builds the row tips and renews the serial number cache in the same pass.
 */
#include "ui/core/UnitTips.h"

#include "engine/UnitRoster.h"
#include "platform/FileIo.h"

void UnitTips::For(const UnitDevicePath* paths, int count, std::string (&tips)[UNIT_SLOTS]) {
  std::map<std::string, std::string> shown;
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    tips[slot].clear();
    if (slot >= count || paths[slot][0] == '\0') continue;
    const std::string plug = UnitRoster::Identify(paths[slot]);
    const auto known = serialTexts_.find(plug);
    std::string serialText;
    if (known != serialTexts_.end()) {
      serialText = known->second;
    } else {
      char serial[128];
      // A failed read is kept as "none" too, and is not tried again while that plug stays.
      serialText = platform::GetDeviceSerialNumber(paths[slot], serial, sizeof serial) ? serial : "none";
    }
    shown[plug] = serialText;
    tips[slot] = std::string(paths[slot]) + "\nSerial number: " + serialText;
  }
  // Only plugs seen in this call are kept, so a unit absent once is asked again.
  serialTexts_ = std::move(shown);
}
