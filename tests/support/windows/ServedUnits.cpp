/*
 * Connects the Windows tests to units played outside the process, which are found through
 * environment variables. UseServedUnits turns the device root into a folder source and makes it
 * the current one; PresentServedUnits then counts the unit folders in it. The table holds what
 * each unit's row and message box should show.
 */
#include "tests/support/windows/ServedUnits.h"

#include "engine/StationTexts.h"
#include "platform/DeviceRoot.h"
#include "platform/UnitSource.h"
#include "usb/UnitInterfaceGuid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

const ServedUnitOutcome SERVED_UNIT_OUTCOMES[SERVED_UNITS] = {
    {false, texts::DATA_TX_FAIL, true, true},
    {true, texts::DATA_TX_FAIL, true, true},
    {false, texts::NO_ANSWER, false, false},
    {false, texts::DATA_TX_FAIL, true, true},  // the stale reply did not answer the probe
    {false, texts::DATA_TX_FAIL, true, false},
};

void UseServedUnits() {
  // A failed ASSERT returns from this function only, before the source is switched.
  const char* root = std::getenv(platform::DEVICE_ROOT_VARIABLE);
  ASSERT_NE(root, nullptr) << "run by serve-linux-units";
  ASSERT_NE(std::getenv("PLENWICK_UNIT_RECORDS"), nullptr) << "run by serve-linux-units";
  platform::UnitSource source;
  std::string error;
  ASSERT_TRUE(platform::UnitSource::Parse(std::string("folder:") + root, source, error)) << error;
  platform::UseUnitSource(source);
}

int PresentServedUnits() {
  int present = 0;
  // Plain files and names that start with a dot are not counted.
  for (const auto& entry : std::filesystem::directory_iterator(platform::ClassFolder(UNIT_INTERFACE_GUID)))
    present += entry.is_directory() && entry.path().filename().string()[0] != '.' ? 1 : 0;
  return present;
}

std::string ServedUnitRecords(int slot) {
  const char* records = std::getenv("PLENWICK_UNIT_RECORDS");
  return std::string(records != nullptr ? records : "") + "\\unit-0" + std::to_string(slot);
}

}  // namespace testsupport
