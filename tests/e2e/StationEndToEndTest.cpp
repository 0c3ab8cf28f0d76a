// The whole station: the real window, the real unit access and simulated
// units, driven the way an operator drives it.
#include "engine/StationTexts.h"
#include "platform/FileIo.h"
#include "res/ControlIds.h"
#include "tests/support/FdPath.h"
#include "tests/support/WindowFixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>

namespace id = res::id;
using testsupport::PatternBytes;

namespace {

class StationEndToEndTest : public testsupport::WindowFixture {
 protected:
  QString KindText(int slot) const { return window->Layout().ControlAs<QLabel>(id::KindText[slot])->text(); }
  QString SizeText(int slot) const { return window->Layout().ControlAs<QLabel>(id::SizeText[slot])->text(); }
  QPushButton* BatchButton() const { return window->Layout().ControlAs<QPushButton>(id::BatchUpdate); }
};

TEST_F(StationEndToEndTest, DbAndFwOnThreeUnitsEndCompleteWithEveryByteInPlace) {
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i));
  ClickModel(id::ModelKtB2);
  const auto db = PatternBytes(64 * 700 + 9, 1);
  const auto fw = PatternBytes(30000, 2);
  ChooseFile(UpdateKind::DB, db);
  ChooseFile(UpdateKind::FW, fw);
  BatchButton()->click();
  EXPECT_FALSE(BatchButton()->isEnabled());  // no second batch while this one runs
  RunBatchEnd();

  std::vector<std::uint8_t> image(65536, 0);
  std::copy(fw.begin(), fw.end(), image.begin());
  for (int u = 0; u < 3; ++u) {
    SCOPED_TRACE(UnitName(u));
    const auto files = sim.Files(UnitName(u));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].bytes, std::vector<std::uint8_t>(db.begin(), db.begin() + 64 * 700));
    EXPECT_EQ(files[1].bytes, image);
    EXPECT_TRUE(sim.Violations(UnitName(u)).empty());
    EXPECT_EQ(KindText(u), "Complete");
    EXPECT_EQ(SizeText(u), "Complete");
  }
  for (int slot = 3; slot < UNIT_SLOTS; ++slot) EXPECT_EQ(KindText(slot), ".");
  EXPECT_TRUE(OpenBoxes().empty());
}

TEST_F(StationEndToEndTest, UnitUnpluggedMidFileShowsItsFailureInItsOwnRowOnly) {
  // The last unit goes: slots are enumeration positions, so pulling an
  // earlier one before a later worker has opened its pipes would move that
  // worker's unit too.
  unitsim::UnitOptions unplug;
  unplug.unplugAfterBlocks = 400;
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1));
  sim.Plug(UnitName(2), unplug);
  ClickModel(id::ModelKtB2);
  const auto voice = PatternBytes(64 * 2000, 3);
  ChooseFile(UpdateKind::VOICE, voice);
  BatchButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return !OpenBoxes().empty(); }));
  EXPECT_EQ(OpenBoxes()[0]->text(), texts::DATA_TX_FAIL);
  // The box holds only its own worker: the others finish while it is up.
  ASSERT_TRUE(WaitUntil([&] { return sim.Files(UnitName(0)).size() == 1 && sim.Files(UnitName(0))[0].complete &&
                                     sim.Files(UnitName(1)).size() == 1 && sim.Files(UnitName(1))[0].complete; }));
  EXPECT_EQ(AnswerBoxes(), 1);
  RunBatchEnd();
  EXPECT_EQ(KindText(0), "Complete");
  EXPECT_EQ(KindText(1), "Complete");
  EXPECT_EQ(KindText(2), texts::DATA_TX_FAIL);
  EXPECT_NE(SizeText(2), "Complete");
  EXPECT_EQ(sim.BlocksReceived(UnitName(2)), 400u);
  for (int u : {0, 1}) EXPECT_EQ(sim.Files(UnitName(u))[0].bytes, voice);
}

TEST_F(StationEndToEndTest, ResetModeNoticeWaitsForOkThenTheUnitIsUpdated) {
  unitsim::UnitOptions reset;
  reset.resetMode = true;
  sim.Plug(UnitName(0), reset);
  ClickModel(id::ModelKtB2);
  const auto fw = PatternBytes(4096, 4);
  ChooseFile(UpdateKind::FW, fw);
  BatchButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return !OpenBoxes().empty(); }));
  EXPECT_EQ(OpenBoxes()[0]->text(), texts::UNIT_IN_RESET_MODE);
  EXPECT_EQ(OpenBoxes()[0]->windowTitle(), CPlenwickDlg::ApplicationTitle() + " - No 1.");
  EXPECT_TRUE(sim.Files(UnitName(0)).empty());  // the worker waits for OK
  AnswerBoxes();
  RunBatchEnd();
  ASSERT_EQ(sim.Files(UnitName(0)).size(), 1u);
  EXPECT_TRUE(sim.Files(UnitName(0))[0].complete);
  EXPECT_EQ(KindText(0), "Complete");
}

TEST_F(StationEndToEndTest, ClosingTheWindowDuringABatchStopsTheWorkersSafely) {
  unitsim::UnitOptions slow;
  slow.linkRate = 256 * 1024;
  unitsim::UnitOptions failing = slow;
  failing.unplugAfterBlocks = 50;
  sim.Plug(UnitName(0), slow);
  sim.Plug(UnitName(1), failing);
  ClickModel(id::ModelKtB2);
  ChooseFile(UpdateKind::DB, PatternBytes(64 * 100000, 5));
  BatchButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return !OpenBoxes().empty(); }));  // one worker waits on its box
  const auto start = std::chrono::steady_clock::now();
  CloseStoppingTheBatch();
  EXPECT_FALSE(window->isVisible());
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(platform::PIPE_TRANSFER_TIMEOUT_MS));
  EXPECT_EQ(testsupport::StationFdsUnder(scratch.Path()), 0);
  EXPECT_LT(sim.BlocksReceived(UnitName(0)), 100000u);  // stopped, not run to the end
}

}  // namespace
