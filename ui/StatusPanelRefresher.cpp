/*
 * Connects the status rows to their Qt labels and bars: a timer calls ApplyReports, and
 * SetKindText, SetSizeText and SetBar write to one slot's widgets. The constructor wraps each
 * label in a RowText with the height its column leaves free, measured separately for the kind and
 * size columns.
 */
#include "ui/StatusPanelRefresher.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {
// The least distance between the tops of one column's labels in consecutive
// rows: as much height as a label may take without reaching its neighbours.
int RowPitch(const StatusPanelRefresher::Row (&rows)[UNIT_SLOTS], QLabel* StatusPanelRefresher::Row::*column) {
  // Starts at the largest int so that the first pair of rows replaces it: tops at 100, 130 and 155
  // give 30, then 25.
  int pitch = std::numeric_limits<int>::max();
  for (int slot = 1; slot < UNIT_SLOTS; ++slot)
    pitch = std::min(pitch, std::abs((rows[slot].*column)->y() - (rows[slot - 1].*column)->y()));
  return pitch;
}
}  // namespace

StatusPanelRefresher::StatusPanelRefresher(const StatusBoard& board, const Row (&rows)[UNIT_SLOTS],
                                           const std::uint8_t& connectedUnitCount, QObject* parent)
    : QObject(parent), rows_(board, connectedUnitCount, *this) {
  const int kindRoom = RowPitch(rows, &Row::kindText);
  const int sizeRoom = RowPitch(rows, &Row::sizeText);
  for (int slot = 0; slot < UNIT_SLOTS; ++slot)
    shown_[slot] = {RowText(rows[slot].kindText, kindRoom), RowText(rows[slot].sizeText, sizeRoom), rows[slot].bar};
  // An interval of 16 ms allows about 60 refreshes a second.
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
