#include "bench/StationDriver.h"

#include "bench/LatencyProbe.h"
#include "bench/ProcessorBinding.h"
#include "res/ControlIds.h"
#include "tests/support/WindowOperator.h"

#include <QAbstractButton>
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

StationDriver::StationDriver(platform::Clock& clock, const std::string& recordsPath) : StationDriver(clock, ownStore_) {
  // Read at each launch: a store that does not open refuses it, and the run reports that.
  ownStore_.Open(recordsPath);
}

StationDriver::StationDriver(platform::Clock& clock, records::RecordStore& store)
    : store_(store), window_(clock, chooser_, &recorder_) {
  window_.show();
  // A model that offers the DB kind.
  window_.Layout().ControlAs<QRadioButton>(res::id::ModelKtB2)->click();
}

void StationDriver::ChooseDbFile(const std::string& path) {
  testsupport::ChooseFile(window_, chooser_, UpdateKind::DB, path);
}

QString StationDriver::RunBatch(LatencyProbe& probe, int timeoutMs, int processors) {
  QString problem;
  QEventLoop loop;
  QTimer check;
  check.setInterval(END_CHECK_INTERVAL_MS);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    // A box holds its worker until it is answered; the batch goes on once it is.
    const QStringList texts = testsupport::AnswerBoxes(window_);
    if (problem.isEmpty() && !texts.isEmpty()) problem = texts.front();
    if (testsupport::BatchEnded(window_)) loop.quit();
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
  {
    const ProcessorBinding binding(processors);
    window_.Layout().ControlAs<QPushButton>(res::id::BatchUpdate)->click();
  }
  loop.exec();
  probe.Stop();

  if (timedOut) {
    // Closing the window (Yes to stopping the batch) answers every box and stops the workers.
    window_.reject();
    if (QMessageBox* question = testsupport::StopQuestion(window_)) question->button(QMessageBox::Yes)->click();
    if (problem.isEmpty()) problem = QStringLiteral("the batch did not end in time");
  }
  return problem;
}

}  // namespace bench
