/*
 * Polls the status board from a timer and writes changed rows to their Qt labels and bars.
 * ApplyReports compares versions slot by slot, takes a snapshot where they differ, and has
 * KindTextOf and SizeTextOf turn it into texts. The widget pointers are copied, not owned, so the
 * widgets must live as long as the timer runs.
 */
#include "ui/StatusPanelView.h"

#include "engine/StationTexts.h"
#include "res/ResourceIds.h"
#include "res/StringTable.h"

#include <QLabel>
#include <QProgressBar>

StatusPanelView::StatusPanelView(const StatusBoard& board, const Row (&rows)[UNIT_SLOTS], QObject* parent)
    : QObject(parent), board_(board) {
  std::copy(std::begin(rows), std::end(rows), rows_);
  timer_.setInterval(REFRESH_INTERVAL_MS);
  connect(&timer_, &QTimer::timeout, this, &StatusPanelView::ApplyReports);
  timer_.start();
}

void StatusPanelView::ApplyReports() {
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    const auto s = static_cast<std::uint8_t>(slot);
    if (board_.Version(s) == shown_[slot]) continue;
    const UnitRowState state = board_.Snapshot(s);
    // Keeps the snapshot's own version, not the one compared above: a report made between the two
    // calls is already in the snapshot, and a later one makes the versions differ at the next
    // tick.
    shown_[slot] = state.version;
    const Row& row = rows_[slot];
    row.sizeText->setText(SizeTextOf(state));
    row.kindText->setText(KindTextOf(state));
    if (state.positionSet) row.bar->setValue(static_cast<int>(state.position));
  }
}

QString StatusPanelView::KindTextOf(const UnitRowState& s) {
  switch (s.kindText) {
    case UnitRowState::KindText::Initial: return QStringLiteral(".");
    case UnitRowState::KindText::Updating: return QString::fromUtf8(texts::UpdatingText(s.kind));
    case UnitRowState::KindText::Waiting: return QString::fromUtf8(texts::WAITING);
    case UnitRowState::KindText::Complete: return QString::fromUtf8(texts::COMPLETE);
    case UnitRowState::KindText::Failure: return QString::fromUtf8(s.failure);
  }
  return {};
}

QString StatusPanelView::SizeTextOf(const UnitRowState& s) {
  switch (s.sizeText) {
    case UnitRowState::SizeText::Initial: return QStringLiteral("/");
    case UnitRowState::SizeText::Progress:
      // asprintf is variadic, so the casts fix the argument types the format's conversions must
      // match.
      return QString::asprintf(res::LoadResString(res::IDS_PROGRESS_BYTES), static_cast<unsigned long>(s.bytesSent),
                               static_cast<unsigned long>(s.totalBytes));
    case UnitRowState::SizeText::Waiting: return QString::fromUtf8(texts::WAITING);
    case UnitRowState::SizeText::Complete: return QString::fromUtf8(texts::COMPLETE);
  }
  return {};
}
