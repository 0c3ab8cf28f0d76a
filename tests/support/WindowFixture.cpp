/*
 * Drives the real window on simulated units, mostly by forwarding to the free operator functions.
 * The device root is set before the window is built and forgotten only after it is gone.
 */
#include "tests/support/WindowFixture.h"

#include "res/ControlIds.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "ui/qt/StatusPanelRefresher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace testsupport {

WindowFixture::WindowFixture() : deviceRoot(UsePrivateDeviceRoot(scratch)), sim(deviceRoot) {
  window = std::make_unique<CPlenwickDlg>(clock, chooser);
  window->show();
}

WindowFixture::~WindowFixture() {
  // Destroyed explicitly, because as a member it would outlive the body and so the device root
  // setting.
  window.reset();
  ForgetPrivateDeviceRoot();
}

int WindowFixture::AnswerBoxes() {
  // Counted before answering, since OK closes boxes; a stop question left open is included.
  const int open = static_cast<int>(OpenBoxes().size());
  // Qualified because the member of the same name hides the free function.
  testsupport::AnswerBoxes(*window);
  QApplication::processEvents();
  return open;
}

void WindowFixture::CloseStoppingTheBatch() {
  window->close();
  if (QMessageBox* question = StopQuestion()) question->button(QMessageBox::Yes)->click();
}

std::string WindowFixture::ChooseFile(UpdateKind kind, const std::vector<std::uint8_t>& bytes) {
  const std::string path = scratch.WriteFile(std::string("chosen-") + UpdateKindName(kind), bytes);
  testsupport::ChooseFile(*window, chooser, kind, path);
  return path;
}

void WindowFixture::ClickModel(int radioId) { window->OnModelRadio(radioId); }

void WindowFixture::RunBatch() {
  window->Layout().ControlAs<QPushButton>(res::id::BatchUpdate)->click();
  RunBatchEnd();
}

void WindowFixture::RunBatchEnd() {
  // This is the fixture's own WaitUntil, which runs the event loop; a plain sleeping wait would
  // leave the window's events unhandled.
  ASSERT_TRUE(WaitUntil([&] { return BatchEnded(*window); })) << "the batch did not end";
  for (const std::string& name : sim.Names()) sim.WaitIdle(name);
  // Applied once the units are idle, so the panel is brought up to date before the test looks at
  // it.
  window->Panel().ApplyReports();
}

QImage WindowFixture::Screen() const { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace testsupport
