#include "bench/StationDriver.h"

#include "bench/LatencyProbe.h"
#include "res/ControlIds.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace bench {
namespace {
// How often the run checks whether the batch has ended; the probe's own timer is independent.
constexpr int END_CHECK_INTERVAL_MS = 10;
}  // namespace

StationDriver::StationDriver(platform::Clock& clock, const std::string& recordsPath)
    : window_(clock, chooser_, &recorder_) {
  // Read at each launch: a store that does not open refuses it, and the run reports that.
  store_.Open(recordsPath);
  window_.show();
  // A model that offers the DB kind.
  window_.Layout().ControlAs<QRadioButton>(res::id::ModelKtB2)->click();
}

void StationDriver::ChooseDbFile(const std::string& path) {
  const int db = static_cast<int>(UpdateKind::DB);
  auto* box = window_.Layout().ControlAs<QCheckBox>(res::id::UpdateBox[db]);
  if (!box->isChecked()) box->click();
  chooser_.answer = QString::fromStdString(path);
  window_.Layout().ControlAs<QPushButton>(res::id::FileSelect[db])->click();
}

QString StationDriver::RunBatch(LatencyProbe& probe, int timeoutMs) {
  QString problem;
  QEventLoop loop;
  QTimer check;
  check.setInterval(END_CHECK_INTERVAL_MS);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    // A box holds its worker until it is answered; the batch goes on once it is.
    const QString text = AnswerBoxes();
    if (problem.isEmpty()) problem = text;
    if (BatchEnded()) loop.quit();
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });

  probe.Start();
  check.start();
  deadline.start(timeoutMs);
  window_.Layout().ControlAs<QPushButton>(res::id::BatchUpdate)->click();
  loop.exec();
  probe.Stop();

  if (timedOut) {
    // Closing the window (Yes to stopping the batch) answers every box and stops the workers.
    window_.reject();
    for (QMessageBox* box : window_.findChildren<QMessageBox*>())
      if (box->text() == QString::fromUtf8(CPlenwickDlg::STOP_BATCH_QUESTION)) box->button(QMessageBox::Yes)->click();
    if (problem.isEmpty()) problem = QStringLiteral("the batch did not end in time");
  }
  return problem;
}

bool StationDriver::BatchEnded() {
  return !window_.Station().BatchRunning() &&
         window_.Layout().ControlAs<QPushButton>(res::id::BatchUpdate)->isEnabled();
}

QString StationDriver::AnswerBoxes() {
  QString first;
  for (QMessageBox* box : window_.findChildren<QMessageBox*>()) {
    if (!box->isVisible()) continue;
    if (first.isEmpty()) first = box->text();
    box->button(QMessageBox::Ok)->click();
  }
  return first;
}

}  // namespace bench
