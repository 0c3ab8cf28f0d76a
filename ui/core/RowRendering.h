#pragma once
// What a status row reads from the latest state its reports left.
#include "engine/UnitRowState.h"

#include <string>

class RowRendering {
 public:
  // ".", "Updating DB....", "wait..", "Complete" or the failure text.
  static std::string KindTextOf(const UnitRowState& state);
  // "/", " 640 of 2577 Bytes", "wait.." or "Complete".
  static std::string SizeTextOf(const UnitRowState& state);
};
