#pragma once
// The latest state of one status row, as the reports left it.
#include "engine/UpdateKind.h"

#include <cstdint>

struct UnitRowState {
  enum class KindText : std::uint8_t { Initial, Updating, Waiting, Complete, Failure };
  enum class SizeText : std::uint8_t { Initial, Progress, Waiting, Complete };
  static constexpr int FAILURE_TEXT_SIZE = 64;

  KindText kindText = KindText::Initial;
  UpdateKind kind = UpdateKind::DB;      // for KindText::Updating
  char failure[FAILURE_TEXT_SIZE] = {};  // for KindText::Failure
  SizeText sizeText = SizeText::Initial;
  std::uint32_t bytesSent = 0;  // for SizeText::Progress
  std::uint32_t totalBytes = 0;
  std::uint32_t position = 0;  // the bar
  bool positionSet = false;    // a report has set the bar since the start
  std::uint64_t version = 0;   // goes up with every report
};
