/*
 * Works out the device root afresh on each call and names class folders under it by GUID text.
 */
#include "platform/DeviceRoot.h"

#include "platform/UnitSource.h"

#include <cstdlib>

namespace platform {

std::string DeviceRoot() {
  if (UnitSourceChosen()) {
    const UnitSource source = ChosenUnitSource();
    if (source.kind == UnitSource::Kind::FOLDER) return source.folder;
  }
  // Also reached when the chosen source is not a folder; an empty variable counts as unset.
  const char* root = std::getenv(DEVICE_ROOT_VARIABLE);
  return root != nullptr && *root != '\0' ? root : DEFAULT_DEVICE_ROOT;
}

std::string ClassFolder(const Guid& classGuid) {
  char text[GUID_TEXT_SIZE];
  FormatGuid(classGuid, text);
  return DeviceRoot() + PATH_SEPARATOR + text;
}

}  // namespace platform
