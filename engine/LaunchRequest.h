#pragma once
// What the window hands the Batch Update command: the UPDATE boxes that are
// checked, the path strings as they stand, and the model code.
#include "engine/UpdateKind.h"

#include <string>

inline constexpr int NO_MODEL = 0xFF;

struct LaunchRequest {
  bool ticked[UPDATE_KIND_COUNT] = {};  // only a checked box counts; indeterminate is not ticked
  std::string paths[UPDATE_KIND_COUNT];
  int modelCode = NO_MODEL;
  // The chosen model's name, as the unit records keep it.
  std::string modelName;
};
