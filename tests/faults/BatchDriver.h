#pragma once
// Sits in front of the real window while a batch runs, as an operator would:
// runs its event loop, presses OK on the message boxes it opens, reads the
// status rows, and measures how long the window takes to answer an event.
#include "ui/qt/CPlenwickDlg.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace faults {

class BatchDriver {
 public:
  // A window that keeps an event waiting longer than this is not answering.
  static constexpr int PROBE_LIMIT_MS = 1000;

  explicit BatchDriver(CPlenwickDlg& window);

  void PressBatchUpdate();
  // No worker left and Batch Update enabled again.
  bool BatchEnded() const;

  // Runs the window's event loop, then `eachTurn`, until `done` holds (true)
  // or `timeoutMs` passes (false). Boxes are left as they are.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& eachTurn = {});
  // Runs the window until the batch has ended, answering every box as it
  // appears: a worker's box holds that worker until OK is pressed.
  bool RunUntilEnded(int timeoutMs, const std::function<void()>& eachTurn = {});

  // Presses OK on every open box and keeps its text; how many there were.
  int AnswerBoxes();
  const QStringList& AnsweredBoxes() const { return answered_; }
  void ForgetBoxes() { answered_.clear(); }

  // A row's texts with every report made so far applied.
  QString KindText(int slot) const;
  QString SizeText(int slot) const;
  int BarValue(int slot) const;
  bool RowReadsComplete(int slot) const;

  // The longest a zero-delay event waited for the window, in milliseconds.
  qint64 LongestEventWaitMs() const { return longestWaitMs_; }

 private:
  void ProbeEvents();

  CPlenwickDlg& window_;
  QStringList answered_;
  qint64 longestWaitMs_ = 0;
  // Context of the probes: one still pending when the driver goes is dropped.
  QObject probeContext_;
};

}  // namespace faults
