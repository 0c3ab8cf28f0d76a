#pragma once
// Shows the status board's rows on the window: at screen rate, each row
// whose state changed since it was last shown gets its texts and bar set from
// the latest state. Workers never wait for this.
#include "engine/StatusBoard.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QLabel;
class QProgressBar;

class StatusPanelView final : public QObject {
 public:
  static constexpr int REFRESH_INTERVAL_MS = 16;

  struct Row {
    QLabel* kindText;
    QLabel* sizeText;
    QProgressBar* bar;
  };

  StatusPanelView(const StatusBoard& board, const Row (&rows)[UNIT_SLOTS], QObject* parent);

  // Applies every report made so far; the timer calls it.
  void ApplyReports();

  static QString KindTextOf(const UnitRowState& state);
  static QString SizeTextOf(const UnitRowState& state);

 private:
  const StatusBoard& board_;
  Row rows_[UNIT_SLOTS];
  std::uint64_t shown_[UNIT_SLOTS] = {};
  QTimer timer_;
};
