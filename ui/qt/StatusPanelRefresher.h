#pragma once
// Refreshes the window's status rows from the status board at screen rate,
// as StatusRows decides; each row text is kept readable whole in its label.
#include "engine/StatusBoard.h"
#include "ui/core/RowView.h"
#include "ui/core/StatusRows.h"
#include "ui/qt/RowText.h"

#include <QObject>
#include <QTimer>

class QLabel;
class QProgressBar;

class StatusPanelRefresher final : public QObject, private RowView {
 public:
  static constexpr int REFRESH_INTERVAL_MS = StatusRows::REFRESH_INTERVAL_MS;

  struct Row {
    QLabel* kindText;
    QLabel* sizeText;
    QProgressBar* bar;
  };

  // `rowHasUnit`: whether each row's unit is plugged in, as its lamp says.
  StatusPanelRefresher(const StatusBoard& board, const Row (&rows)[UNIT_SLOTS], const bool (&rowHasUnit)[UNIT_SLOTS],
                       QObject* parent);

  // Applies every report made so far; the timer calls it.
  void ApplyReports() { rows_.ApplyReports(); }

 private:
  struct Shown {
    RowText kindText;
    RowText sizeText;
    QProgressBar* bar;
  };

  void SetKindText(int slot, const std::string& text) override;
  void SetSizeText(int slot, const std::string& text) override;
  void SetBar(int slot, int position) override;

  Shown shown_[UNIT_SLOTS];
  StatusRows rows_;
  QTimer timer_;
};
