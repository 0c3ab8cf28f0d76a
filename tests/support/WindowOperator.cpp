/*
 * Finds the window's boxes and buttons and clicks them as an operator would, running the event
 * loop in short turns while it waits.
 */
#include "tests/support/WindowOperator.h"

#include "res/ControlIds.h"
#include "tests/support/QueuedFileChooser.h"
#include "ui/qt/CPlenwickDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace testsupport {

bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    // Handles events for at most about 5 ms at a time, so a steady stream of them can't keep the
    // loop from checking its condition and time-out.
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

std::vector<QMessageBox*> OpenBoxes(const QWidget& window) {
  std::vector<QMessageBox*> boxes;
  // Child boxes that are hidden are found too, so only visible ones count as open.
  for (QMessageBox* box : window.findChildren<QMessageBox*>())
    if (box->isVisible()) boxes.push_back(box);
  return boxes;
}

QStringList AnswerBoxes(const QWidget& window) {
  QStringList texts;
  for (QMessageBox* box : OpenBoxes(window)) {
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    if (ok == nullptr) continue;
    // The text is taken before the click, which may close the box.
    texts << box->text();
    ok->click();
  }
  if (!texts.isEmpty()) QApplication::processEvents();
  return texts;
}

QMessageBox* StopQuestion(const QWidget& window) {
  for (QMessageBox* box : OpenBoxes(window))
    if (box->text() == QString::fromUtf8(CPlenwickDlg::STOP_BATCH_QUESTION)) return box;
  return nullptr;
}

void ChooseFile(CPlenwickDlg& window, QueuedFileChooser& chooser, UpdateKind kind, const std::string& path) {
  const int k = static_cast<int>(kind);
  auto* box = window.Layout().ControlAs<QCheckBox>(res::id::UpdateBox[k]);
  // A click toggles the box, so clicking one already ticked would untick it.
  if (!box->isChecked()) box->click();
  // Queued before the click, because click() runs the button's handlers at once and the chooser
  // would otherwise find no answer for this file.
  chooser.answers.push_back(QString::fromStdString(path));
  window.Layout().ControlAs<QPushButton>(res::id::FileSelect[k])->click();
}

bool BatchEnded(CPlenwickDlg& window) {
  // Requiring the enabled button as well means that a following click on it takes effect; Qt
  // ignores clicks on a disabled button.
  return !window.Station().BatchRunning() && window.Layout().ControlAs<QPushButton>(res::id::BatchUpdate)->isEnabled();
}

}  // namespace testsupport
