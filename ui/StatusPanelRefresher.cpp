#include "ui/StatusPanelRefresher.h"

#include "engine/StationTexts.h"
#include "res/ResourceIds.h"
#include "res/StringTable.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {
// The least distance between the tops of one column's labels in consecutive
// rows: as much height as a label may take without reaching its neighbours.
int RowPitch(const StatusPanelRefresher::Row (&rows)[UNIT_SLOTS], QLabel* StatusPanelRefresher::Row::*column) {
  int pitch = std::numeric_limits<int>::max();
  for (int slot = 1; slot < UNIT_SLOTS; ++slot)
    pitch = std::min(pitch, std::abs((rows[slot].*column)->y() - (rows[slot - 1].*column)->y()));
  return pitch;
}
}  // namespace

StatusPanelRefresher::StatusPanelRefresher(const StatusBoard& board, const Row (&rows)[UNIT_SLOTS],
                                           const std::uint8_t& connectedUnitCount, QObject* parent)
    : QObject(parent), board_(board), connectedUnitCount_(connectedUnitCount) {
  const int kindRoom = RowPitch(rows, &Row::kindText);
  const int sizeRoom = RowPitch(rows, &Row::sizeText);
  for (int slot = 0; slot < UNIT_SLOTS; ++slot)
    rows_[slot] = {RowText(rows[slot].kindText, kindRoom), RowText(rows[slot].sizeText, sizeRoom), rows[slot].bar};
  timer_.setInterval(REFRESH_INTERVAL_MS);
  connect(&timer_, &QTimer::timeout, this, &StatusPanelRefresher::ApplyReports);
  timer_.start();
}

void StatusPanelRefresher::ApplyReports() {
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    const auto s = static_cast<std::uint8_t>(slot);
    if (board_.Version(s) == shown_[slot]) continue;
    const UnitRowState state = board_.Snapshot(s);
    shown_[slot] = state.version;
    Shown& row = rows_[slot];
    row.sizeText.SetText(SizeTextOf(state));
    row.kindText.SetText(KindTextOf(state));
    if (state.positionSet) row.bar->setValue(slot < connectedUnitCount_ ? static_cast<int>(state.position) : 0);
  }
}

QString StatusPanelRefresher::KindTextOf(const UnitRowState& s) {
  switch (s.kindText) {
    case UnitRowState::KindText::Initial: return QStringLiteral(".");
    case UnitRowState::KindText::Updating: return QString::fromUtf8(texts::UpdatingText(s.kind));
    case UnitRowState::KindText::Waiting: return QString::fromUtf8(texts::WAITING);
    case UnitRowState::KindText::Complete: return QString::fromUtf8(texts::COMPLETE);
    case UnitRowState::KindText::Failure: return QString::fromUtf8(s.failure);
  }
  return {};
}

QString StatusPanelRefresher::SizeTextOf(const UnitRowState& s) {
  switch (s.sizeText) {
    case UnitRowState::SizeText::Initial: return QStringLiteral("/");
    case UnitRowState::SizeText::Progress:
      return QString::asprintf(res::LoadResString(res::IDS_PROGRESS_BYTES), static_cast<unsigned long>(s.bytesSent),
                               static_cast<unsigned long>(s.totalBytes));
    case UnitRowState::SizeText::Waiting: return QString::fromUtf8(texts::WAITING);
    case UnitRowState::SizeText::Complete: return QString::fromUtf8(texts::COMPLETE);
  }
  return {};
}
