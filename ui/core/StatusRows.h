#pragma once
// The status rows sampled from the status board: each row whose state changed
// since it was last shown gets its texts and bar from the latest state. A row
// whose unit is not plugged in keeps its bar at 0, whatever its worker still
// reports.
// Workers never wait for this; a window calls it at screen rate.
#include "engine/StatusBoard.h"
#include "engine/UnitSlots.h"
#include "ui/core/RowView.h"

#include <cstdint>

class StatusRows {
 public:
  static constexpr int REFRESH_INTERVAL_MS = 16;

  // `rowHasUnit`: whether each row's unit is plugged in, as its lamp says.
  StatusRows(const StatusBoard& board, const bool (&rowHasUnit)[UNIT_SLOTS], RowView& view);

  // Applies every report made so far.
  void ApplyReports();

 private:
  const StatusBoard& board_;
  const bool (&rowHasUnit_)[UNIT_SLOTS];
  RowView& view_;
  std::uint64_t shown_[UNIT_SLOTS] = {};
};
