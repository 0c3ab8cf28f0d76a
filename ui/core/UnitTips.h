#pragma once
// Each row label's tip tells which unit the row is: its device path and
// serial number. A unit's serial number is asked of it once per plug (by
// plug identity), not at every device change.
#include "engine/UnitDevicePath.h"
#include "engine/UnitSlots.h"

#include <map>
#include <string>

class UnitTips {
 public:
  // The tips of the rows for the units at `paths` (the first `count` rows);
  // empty for a row without a unit.
  void For(const UnitDevicePath* paths, int count, std::string (&tips)[UNIT_SLOTS]);

 private:
  std::map<std::string, std::string> serialTexts_;
};
