#pragma once
// The station's real window on simulated units: the fixed pauses in virtual
// time, the operator's file choices answered by the test, and helpers to let
// the window's event loop run until something shows.
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/QueuedFileChooser.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/WindowOperator.h"
#include "tools/unitsim/UnitSimulator.h"
#include "ui/qt/CPlenwickDlg.h"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <memory>

class QMessageBox;

namespace testsupport {

class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture();
  ~WindowFixture() override;

  static std::string UnitName(int index) { return testsupport::UnitName(index); }
  // Runs the event loop until `done` holds or `timeoutMs` passes; the result of `done`.
  static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return RunEventsUntil(done, timeoutMs);
  }
  // The message boxes the window has open now.
  std::vector<QMessageBox*> OpenBoxes() const { return testsupport::OpenBoxes(*window); }
  // Presses OK on every open box but the stop question; how many boxes were open.
  int AnswerBoxes();
  // The open question whether to stop the running batch and close, or nullptr.
  QMessageBox* StopQuestion() const { return testsupport::StopQuestion(*window); }
  // Closes the window as the close box does and, when it asks whether to stop
  // the running batch, answers Yes.
  void CloseStoppingTheBatch();
  // Ticks the kind and chooses `bytes` as its file through FILE SELECT, as the operator would.
  std::string ChooseFile(UpdateKind kind, const std::vector<std::uint8_t>& bytes);
  void ClickModel(int radioId);
  // Presses Batch Update and runs the window until the batch has ended and every unit took in its bytes.
  void RunBatch();
  // Runs the window until the batch already started has ended, as RunBatch does after its click.
  void RunBatchEnd();
  QImage Screen() const;

  ScratchDir scratch;
  std::string deviceRoot;
  unitsim::UnitSimulator sim;
  VirtualClock clock;
  QueuedFileChooser chooser;
  std::unique_ptr<CPlenwickDlg> window;
};

}  // namespace testsupport
