/*
 * Plays the operator of a real window on the calling thread: each wait turns the window's event
 * loop in short rounds, and each round times a zero-delay event. RunUntilEnded adds box answering
 * to RunUntil, and the row readers apply pending reports before they read a control.
 */
#include "tests/faults/BatchDriver.h"

#include "engine/StationTexts.h"
#include "res/ControlIds.h"
#include "tests/support/WindowOperator.h"
#include "ui/qt/StatusPanelRefresher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <memory>

namespace faults {

namespace id = res::id;

BatchDriver::BatchDriver(CPlenwickDlg& window) : window_(window) {}

void BatchDriver::PressBatchUpdate() { window_.Layout().ControlAs<QPushButton>(id::BatchUpdate)->click(); }

bool BatchDriver::BatchEnded() const { return testsupport::BatchEnded(window_); }

bool BatchDriver::RunUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& eachTurn) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    ProbeEvents();
    if (eachTurn) eachTurn();
    // Checked before the time limit, so a condition met in the last turn still counts, and even a
    // zero timeout gets one full turn.
    if (done()) return true;
    if (timer.elapsed() > timeoutMs) return false;
    QThread::msleep(1);
  }
}

bool BatchDriver::RunUntilEnded(int timeoutMs, const std::function<void()>& eachTurn) {
  return RunUntil([this] { return BatchEnded(); }, timeoutMs,
                  [&] {
                    AnswerBoxes();
                    if (eachTurn) eachTurn();
                  });
}

void BatchDriver::ProbeEvents() {
  // The probe is posted first, so the wait covers every event ahead of it.
  auto fired = std::make_shared<bool>(false);
  QElapsedTimer waited;
  waited.start();
  // The lambda shares ownership of the flag: a probe that fires after the wait below gave up still
  // writes to live memory.
  QTimer::singleShot(0, &probeContext_, [fired] { *fired = true; });
  while (!*fired && waited.elapsed() < PROBE_LIMIT_MS) QApplication::processEvents(QEventLoop::AllEvents, 5);
  // A probe that never fired counts with the time waited so far, at least PROBE_LIMIT_MS, so an
  // unanswered event still shows up in the maximum.
  longestWaitMs_ = std::max(longestWaitMs_, waited.elapsed());
}

int BatchDriver::AnswerBoxes() {
  const QStringList texts = testsupport::AnswerBoxes(window_);
  answered_ << texts;
  return static_cast<int>(texts.size());
}

QString BatchDriver::KindText(int slot) const {
  window_.Panel().ApplyReports();
  return window_.Layout().ControlAs<QLabel>(id::KindText[slot])->text();
}

QString BatchDriver::SizeText(int slot) const {
  window_.Panel().ApplyReports();
  return window_.Layout().ControlAs<QLabel>(id::SizeText[slot])->text();
}

int BatchDriver::BarValue(int slot) const {
  window_.Panel().ApplyReports();
  return window_.Layout().ControlAs<QProgressBar>(id::ProgressBar[slot])->value();
}

bool BatchDriver::RowReadsComplete(int slot) const {
  const QString complete = QString::fromUtf8(texts::COMPLETE);
  // Either text alone is enough, so a row that shows Complete in just one place already counts as
  // claiming it.
  return KindText(slot) == complete || SizeText(slot) == complete;
}

}  // namespace faults
