// The whole station: the real window, the real unit access and simulated
// units, driven the way an operator drives it.
#include "engine/StationTexts.h"
#include "platform/FileIo.h"
#include "res/ControlIds.h"
#include "tests/support/FdPath.h"
#include "tests/support/WindowFixture.h"
#include "ui/qt/LampView.h"
#include "ui/qt/StatusPanelRefresher.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <set>

namespace id = res::id;
using testsupport::PatternBytes;

namespace {

// Runs whole batches through a window and checks both ends: what the simulated units received and
// what the window's rows and boxes show. A test plugs units, chooses a model and files, clicks
// Batch Update and then keeps the window running until a condition holds or the batch ends. A
// worker that raises a message box waits for its answer, so boxes are answered before RunBatchEnd.
// The derived fixture further down reuses these helpers to close the window in three ways while a
// batch runs.
class StationEndToEndTest : public testsupport::WindowFixture {
 protected:
  QString KindText(int slot) const { return window->Layout().ControlAs<QLabel>(id::KindText[slot])->text(); }
  QString SizeText(int slot) const { return window->Layout().ControlAs<QLabel>(id::SizeText[slot])->text(); }
  QPushButton* BatchButton() const { return window->Layout().ControlAs<QPushButton>(id::BatchUpdate); }
};

TEST_F(StationEndToEndTest, DbAndFwOnThreeUnitsEndCompleteWithEveryByteInPlace) {
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i));
  ClickModel(id::ModelKtB2);
  // 700 whole blocks of 64 bytes and 9 bytes over, 44809 in all. The units are expected to hold
  // the first 44800 bytes and not the tail of 9.
  const auto db = PatternBytes(64 * 700 + 9, 1);
  const auto fw = PatternBytes(30000, 2);
  ChooseFile(UpdateKind::DB, db);
  ChooseFile(UpdateKind::FW, fw);
  BatchButton()->click();
  EXPECT_FALSE(BatchButton()->isEnabled());  // no second batch while this one runs
  RunBatchEnd();

  // FW is expected as an image of fixed length: the 30000 bytes of the file, then 35536 zeros up
  // to 65536.
  std::vector<std::uint8_t> image(65536, 0);
  std::copy(fw.begin(), fw.end(), image.begin());
  for (int u = 0; u < 3; ++u) {
    SCOPED_TRACE(UnitName(u));
    const auto files = sim.Files(UnitName(u));
    // Stops here unless both files arrived, because the lines below index them; DB is expected
    // ahead of FW.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].bytes, std::vector<std::uint8_t>(db.begin(), db.begin() + 64 * 700));
    EXPECT_EQ(files[1].bytes, image);
    EXPECT_TRUE(sim.Violations(UnitName(u)).empty());
    EXPECT_EQ(KindText(u), "Complete");
    EXPECT_EQ(SizeText(u), "Complete");
  }
  // Rows without a unit in this batch keep the text they show when idle.
  for (int slot = 3; slot < UNIT_SLOTS; ++slot) EXPECT_EQ(KindText(slot), ".");
  EXPECT_TRUE(OpenBoxes().empty());
}

TEST_F(StationEndToEndTest, UnitUnpluggedMidFileShowsItsFailureInItsOwnRowOnly) {
  // The last unit goes, so that after the batch the row left without a unit
  // is the pulled unit's own.
  unitsim::UnitOptions unplug;
  // The file chosen below has 2000 blocks, so the unit goes after a fifth of it, well inside the
  // transfer.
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
  ASSERT_TRUE(WaitUntil([&] {
    // The size is tested before the element is read: a unit that has received nothing yet has no
    // file 0.
    return sim.Files(UnitName(0)).size() == 1 && sim.Files(UnitName(0))[0].complete &&
           sim.Files(UnitName(1)).size() == 1 && sim.Files(UnitName(1))[0].complete;
  }));
  // The pulled unit's worker waits on this box, so it has to be answered before the batch can end.
  EXPECT_EQ(AnswerBoxes(), 1);
  RunBatchEnd();
  EXPECT_EQ(KindText(0), "Complete");
  EXPECT_EQ(KindText(1), "Complete");
  EXPECT_EQ(KindText(2), texts::DATA_TX_FAIL);
  EXPECT_NE(SizeText(2), "Complete");
  EXPECT_EQ(sim.BlocksReceived(UnitName(2)), 400u);
  for (int u : {0, 1}) EXPECT_EQ(sim.Files(UnitName(u))[0].bytes, voice);
  // The pulled unit's row has no unit now: grey, its bar at 0 whatever its worker reported last.
  ASSERT_TRUE(WaitUntil([&] { return window->Station().ConnectedUnitCount() == 2; }));
  // Applies the reports at once, so that the lamp and the bars are current when they are read
  // below.
  window->Panel().ApplyReports();
  // Compares addresses, not pixels: the lamp must point at the window's own grey image.
  EXPECT_EQ(window->Lamp(2).Image(), &window->LampImageOf(LampGrey));
  EXPECT_EQ(window->Layout().ControlAs<QProgressBar>(id::ProgressBar[2])->value(), 0);
  EXPECT_EQ(window->Layout().ControlAs<QProgressBar>(id::ProgressBar[0])->value(), 100);
}

TEST_F(StationEndToEndTest, EachWorkersBoxNamesItsRowAndNoBoxHidesAnother) {
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i));
  ClickModel(id::ModelKtB2);
  const std::string db = ChooseFile(UpdateKind::DB, PatternBytes(640, 6));
  std::filesystem::remove(db);  // every worker fails to open it, each with its own box
  BatchButton()->click();
  // No box is answered until all three are up, which shows that one open box does not keep the
  // other workers from raising theirs.
  ASSERT_TRUE(WaitUntil([&] { return OpenBoxes().size() == 3; }));
  std::set<QString> captions;
  // A set drops duplicates, so it reaches three entries only if the three boxes stand at different
  // positions.
  std::set<std::pair<int, int>> places;
  for (QMessageBox* box : OpenBoxes()) {
    EXPECT_EQ(box->text(), texts::FILE_OPEN_ERROR);  // the text stays as it is
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    captions.insert(box->windowTitle());
    places.insert({box->x(), box->y()});
  }
  const QString title = CPlenwickDlg::ApplicationTitle();
  // Captions count rows from 1 while slots count from 0, so the worker of slot 0 shows No 1.
  EXPECT_EQ(captions, std::set<QString>({title + " - No 1.", title + " - No 2.", title + " - No 3."}));
  EXPECT_EQ(places.size(), 3u) << "two boxes sit on one another";
  EXPECT_EQ(AnswerBoxes(), 3);
  RunBatchEnd();
  for (int u = 0; u < 3; ++u) EXPECT_EQ(KindText(u), texts::FILE_OPEN_ERROR);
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
  // Copied after the link rate is set, so the failing unit is slowed as well.
  unitsim::UnitOptions failing = slow;
  failing.unplugAfterBlocks = 50;
  sim.Plug(UnitName(0), slow);
  sim.Plug(UnitName(1), failing);
  ClickModel(id::ModelKtB2);
  // 100000 blocks, 6400000 bytes, on slowed links: the healthy unit is still receiving when the
  // window closes.
  ChooseFile(UpdateKind::DB, PatternBytes(64 * 100000, 5));
  BatchButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return !OpenBoxes().empty(); }));  // one worker waits on its box
  // The measured time takes in both the close and the destruction of the window. Keeping it under
  // one transfer timeout shows that stopping does not wait for a stuck transfer to run out.
  const auto start = std::chrono::steady_clock::now();
  CloseStoppingTheBatch();
  EXPECT_FALSE(window->isVisible());
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(platform::PIPE_TRANSFER_TIMEOUT_MS));
  // Counted once the window is destroyed, so a descriptor still open here was left behind by the
  // stopped workers.
  EXPECT_EQ(testsupport::StationFdsUnder(scratch.Path()), 0);
  EXPECT_LT(sim.BlocksReceived(UnitName(0)), 100000u);  // stopped, not run to the end
}

}  // namespace

namespace {

// The ways an operator closes the window.
enum class CloseWay { Escape, EnterInAnEdit, CloseBox };

// Runs the same test once for each CloseWay. The base is already a test fixture, so the parameter
// comes from WithParamInterface; TestWithParam would bring in a second testing::Test base.
class CloseDuringBatchTest : public StationEndToEndTest, public ::testing::WithParamInterface<CloseWay> {
 protected:
  // Closes the window in the way under test, then processes pending events so that a question
  // raised by the close can be found as soon as this returns.
  void Close() {
    switch (GetParam()) {
      case CloseWay::Escape: QTest::keyClick(window.get(), Qt::Key_Escape); break;
      case CloseWay::EnterInAnEdit:
        // The key goes to the edit and not to the window, so this covers Enter pressed while
        // typing in a field.
        window->Layout().Control(id::VoicePath)->setFocus();
        QTest::keyClick(window->Layout().Control(id::VoicePath), Qt::Key_Return);
        break;
      case CloseWay::CloseBox: window->close(); break;
    }
    QApplication::processEvents();
  }
  // Runs the window until both units have taken more blocks than now.
  bool BothUnitsGoOn() {
    // Both counts are taken before waiting, and both must grow: one unit going on while the other
    // stands still makes the wait fail.
    const auto first = sim.BlocksReceived(UnitName(0)), second = sim.BlocksReceived(UnitName(1));
    return WaitUntil(
        [&] { return sim.BlocksReceived(UnitName(0)) > first && sim.BlocksReceived(UnitName(1)) > second; });
  }
};

// Goes through the three ways of declining in one batch, then accepts. The batch has to outlast
// all of them, hence the long file and slowed links.
TEST_P(CloseDuringBatchTest, AsksFirstNoKeepsTheBatchRunningYesStopsItAndCloses) {
  unitsim::UnitOptions slow;
  slow.linkRate = 256 * 1024;
  sim.Plug(UnitName(0), slow);
  sim.Plug(UnitName(1), slow);
  ClickModel(id::ModelKtB2);
  constexpr std::uint32_t BLOCKS = 100000;
  ChooseFile(UpdateKind::DB, PatternBytes(64 * BLOCKS, 7));
  BatchButton()->click();
  // Closing is tried only once blocks are flowing to both units, so the question concerns
  // transfers that are really under way.
  ASSERT_TRUE(BothUnitsGoOn());

  // No: pressed, by Enter (No is the default) and by Esc on the question.
  for (const char* answer : {"No", "Enter", "Esc"}) {
    SCOPED_TRACE(answer);
    Close();
    QMessageBox* question = StopQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "A batch is running. Stop it and close the station?");
    EXPECT_EQ(question->windowTitle(), CPlenwickDlg::ApplicationTitle());
    EXPECT_EQ(question->icon(), QMessageBox::Question);
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
    EXPECT_TRUE(window->isVisible());
    Close();  // closing again while it asks asks nothing more
    // Counts every open box, not just questions, so a worker's error box would fail this too.
    EXPECT_EQ(OpenBoxes().size(), 1u);
    // The loop variable is a plain char pointer; making one side a std::string compares the text
    // and not the addresses.
    if (answer == std::string("Enter"))
      QTest::keyClick(question, Qt::Key_Return);
    else if (answer == std::string("Esc"))
      QTest::keyClick(question, Qt::Key_Escape);
    else
      question->button(QMessageBox::No)->click();
    // Lets the answer take effect before the test looks for a question that should be gone.
    QApplication::processEvents();
    EXPECT_EQ(StopQuestion(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Station().BatchRunning());
    // The running flag alone could stay set over stalled workers, so fresh blocks must reach both
    // units after each refusal.
    EXPECT_TRUE(BothUnitsGoOn()) << "the batch did not go on";
  }

  Close();
  QMessageBox* question = StopQuestion();
  ASSERT_NE(question, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // No events are processed between this click and the checks below, so the workers must be
  // stopped and the window hidden by the time click() returns.
  question->button(QMessageBox::Yes)->click();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(platform::PIPE_TRANSFER_TIMEOUT_MS));
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->Station().BatchRunning());
  // The window object still exists here, so it is the stop itself that must have closed the
  // descriptors, not the destructor.
  EXPECT_EQ(testsupport::StationFdsUnder(scratch.Path()), 0);
  for (int u : {0, 1}) EXPECT_LT(sim.BlocksReceived(UnitName(u)), BLOCKS);
}

TEST_F(StationEndToEndTest, ClosingAfterTheBatchHasEndedAsksNothing) {
  sim.Plug(UnitName(0));
  ClickModel(id::ModelKtB2);
  ChooseFile(UpdateKind::DB, PatternBytes(640, 8));
  // RunBatch returns after the batch has ended, so Esc meets an idle station and closes it at
  // once.
  RunBatch();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(OpenBoxes().empty());
}

// Names are looked up by the enumerator's value, so the array must keep the order of CloseWay and
// gain an entry with each new one.
std::string CloseWayName(const ::testing::TestParamInfo<CloseWay>& info) {
  const char* const names[] = {"Escape", "EnterInAnEdit", "CloseBox"};
  return names[static_cast<int>(info.param)];
}

// A new CloseWay is tested only if it is also listed here.
INSTANTIATE_TEST_SUITE_P(Ways, CloseDuringBatchTest,
                         ::testing::Values(CloseWay::Escape, CloseWay::EnterInAnEdit, CloseWay::CloseBox),
                         CloseWayName);

}  // namespace
