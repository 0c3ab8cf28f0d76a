#pragma once
// What the window hands the Batch Update command: the UPDATE boxes that are
// checked, the path strings as they stand, and the model code.
#include "engine/UpdateKind.h"

#include <functional>
#include <string>

inline constexpr int NO_MODEL = 0xFF;

struct LaunchRequest {
  bool ticked[UPDATE_KIND_COUNT] = {};  // only a checked box counts; indeterminate is not ticked
  std::string paths[UPDATE_KIND_COUNT];
  int modelCode = NO_MODEL;
  // The chosen model's name, as the unit records keep it.
  std::string modelName;
  // Asked at the launch, on its thread, when a chosen file has bytes that
  // will not reach the units, with one text per such file (a line each):
  // true sends the files so. Without it such a launch is refused with the
  // texts as its message.
  std::function<bool(const std::string& unsentBytes)> sendUnsentBytes;
};
