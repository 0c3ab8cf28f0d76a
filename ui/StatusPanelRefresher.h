#pragma once
// Refreshes the window's status rows from the status board: at screen rate, each row
// whose state changed since it was last shown gets its texts and bar set from
// the latest state. Workers never wait for this. A row without a unit keeps
// its bar at 0, whatever its worker still reports.
#include "engine/StatusBoard.h"
#include "ui/RowText.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QLabel;
class QProgressBar;

class StatusPanelRefresher final : public QObject {
 public:
  static constexpr int REFRESH_INTERVAL_MS = 16;

  struct Row {
    QLabel* kindText;
    QLabel* sizeText;
    QProgressBar* bar;
  };

  // `connectedUnitCount`: the window's unit count; rows from it on have no unit.
  StatusPanelRefresher(const StatusBoard& board, const Row (&rows)[UNIT_SLOTS], const std::uint8_t& connectedUnitCount,
                       QObject* parent);

  // Applies every report made so far; the timer calls it.
  void ApplyReports();

  static QString KindTextOf(const UnitRowState& state);
  static QString SizeTextOf(const UnitRowState& state);

 private:
  struct Shown {
    RowText kindText;
    RowText sizeText;
    QProgressBar* bar;
  };

  const StatusBoard& board_;
  const std::uint8_t& connectedUnitCount_;
  Shown rows_[UNIT_SLOTS];
  std::uint64_t shown_[UNIT_SLOTS] = {};
  QTimer timer_;
};
