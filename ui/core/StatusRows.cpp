/*
 * Passes changed rows from the board to a RowView, skipping each slot whose version was already
 * shown.
 */
#include "ui/core/StatusRows.h"

#include "ui/core/RowRendering.h"

StatusRows::StatusRows(const StatusBoard& board, const bool (&rowHasUnit)[UNIT_SLOTS], RowView& view)
    : board_(board), rowHasUnit_(rowHasUnit), view_(view) {}

void StatusRows::ApplyReports() {
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    const auto s = static_cast<std::uint8_t>(slot);
    if (board_.Version(s) == shown_[slot]) continue;
    const UnitRowState state = board_.Snapshot(s);
    shown_[slot] = state.version;
    view_.SetSizeText(slot, RowRendering::SizeTextOf(state));
    view_.SetKindText(slot, RowRendering::KindTextOf(state));
    // A position reported after the unit was pulled shows as 0, so the bar agrees with the grey
    // lamp.
    if (state.positionSet) view_.SetBar(slot, rowHasUnit_[slot] ? static_cast<int>(state.position) : 0);
  }
}
