#include "tests/support/WindowFixture.h"

#include "tests/support/PrivateDeviceRoot.h"
#include "res/ControlIds.h"
#include "ui/StatusPanelView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

QString QueuedFileChooser::ChooseExistingFile(QWidget*, const QString& filter) {
  filters << filter;
  if (answers.empty()) return {};
  QString answer = answers.front();
  answers.pop_front();
  return answer;
}

WindowFixture::WindowFixture() : deviceRoot(UsePrivateDeviceRoot(scratch)), sim(deviceRoot) {
  window = std::make_unique<CPlenwickDlg>(clock, chooser);
  window->show();
}

WindowFixture::~WindowFixture() {
  window.reset();
  ForgetPrivateDeviceRoot();
}

bool WindowFixture::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

std::vector<QMessageBox*> WindowFixture::OpenBoxes() const {
  std::vector<QMessageBox*> boxes;
  for (QMessageBox* box : window->findChildren<QMessageBox*>())
    if (box->isVisible()) boxes.push_back(box);
  return boxes;
}

int WindowFixture::AnswerBoxes() {
  const auto boxes = OpenBoxes();
  for (QMessageBox* box : boxes)
    if (box != StopQuestion()) box->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  return static_cast<int>(boxes.size());
}

QMessageBox* WindowFixture::StopQuestion() const {
  for (QMessageBox* box : OpenBoxes())
    if (box->text() == QString::fromUtf8(CPlenwickDlg::STOP_BATCH_QUESTION)) return box;
  return nullptr;
}

void WindowFixture::CloseStoppingTheBatch() {
  window->close();
  if (QMessageBox* question = StopQuestion()) question->button(QMessageBox::Yes)->click();
}

std::string WindowFixture::ChooseFile(UpdateKind kind, const std::vector<std::uint8_t>& bytes) {
  const int k = static_cast<int>(kind);
  const std::string path = scratch.WriteFile(std::string("chosen-") + UpdateKindName(kind), bytes);
  auto* box = window->Layout().ControlAs<QCheckBox>(res::id::UpdateBox[k]);
  if (!box->isChecked()) box->click();
  chooser.answers.push_back(QString::fromStdString(path));
  window->Layout().ControlAs<QPushButton>(res::id::FileSelect[k])->click();
  return path;
}

void WindowFixture::ClickModel(int radioId) { window->OnModelRadio(radioId); }

void WindowFixture::RunBatch() {
  window->Layout().ControlAs<QPushButton>(res::id::BatchUpdate)->click();
  RunBatchEnd();
}

void WindowFixture::RunBatchEnd() {
  auto* batch = window->Layout().ControlAs<QPushButton>(res::id::BatchUpdate);
  ASSERT_TRUE(WaitUntil([&] { return !window->Station().BatchRunning() && batch->isEnabled(); }))
      << "the batch did not end";
  for (const std::string& name : sim.Names()) sim.WaitIdle(name);
  window->Panel().ApplyReports();
}

QImage WindowFixture::Screen() const { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace testsupport
