/*
 * Joins the row logic to the widgets: the timer calls ApplyReports, and StatusRows writes back
 * through the RowView overrides below, which pass a slot's text or position to its label or bar.
 */
#include "ui/qt/StatusPanelRefresher.h"

#include <QLabel>
#include <QProgressBar>

namespace {
// The member pointer picks the column, so kind and size labels share one measurement.
int RoomOf(const StatusPanelRefresher::Row (&rows)[UNIT_SLOTS], QLabel* StatusPanelRefresher::Row::*column) {
  int tops[UNIT_SLOTS];
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) tops[slot] = (rows[slot].*column)->y();
  return RowTextFit::RoomHeight(tops);
}
}  // namespace

StatusPanelRefresher::StatusPanelRefresher(const StatusBoard& board, const Row (&rows)[UNIT_SLOTS],
                                           const bool (&rowHasUnit)[UNIT_SLOTS], QObject* parent)
    : QObject(parent), rows_(board, rowHasUnit, *this) {
  // The tops are read before a RowText can stretch or move its label, so the room comes from the
  // labels' starting places.
  const int kindRoom = RoomOf(rows, &Row::kindText);
  const int sizeRoom = RoomOf(rows, &Row::sizeText);
  for (int slot = 0; slot < UNIT_SLOTS; ++slot)
    shown_[slot] = {RowText(rows[slot].kindText, kindRoom), RowText(rows[slot].sizeText, sizeRoom), rows[slot].bar};
  timer_.setInterval(REFRESH_INTERVAL_MS);
  connect(&timer_, &QTimer::timeout, this, &StatusPanelRefresher::ApplyReports);
  timer_.start();
}

void StatusPanelRefresher::SetKindText(int slot, const std::string& text) {
  shown_[slot].kindText.SetText(QString::fromStdString(text));
}

void StatusPanelRefresher::SetSizeText(int slot, const std::string& text) {
  shown_[slot].sizeText.SetText(QString::fromStdString(text));
}

void StatusPanelRefresher::SetBar(int slot, int position) { shown_[slot].bar->setValue(position); }
