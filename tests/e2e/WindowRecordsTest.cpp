// The window's batches leave unit records, a store that cannot be written
// refuses Batch Update, and each row's label tells which unit it is.
#include "engine/ContentDigest.h"
#include "records/BatchRecorder.h"
#include "records/SqliteStore.h"
#include "res/ControlIds.h"
#include "tests/support/WindowFixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gmock/gmock.h>

#include <future>

#include <sqlite3.h>

namespace id = res::id;
using ::testing::IsEmpty;
using testsupport::PatternBytes;

namespace {

class WindowRecordsTest : public testsupport::WindowFixture {
 protected:
  // The window again, this time keeping its records in `path`.
  void RecordInto(const std::string& path) {
    window.reset();
    store.Open(path);
    window = std::make_unique<CPlenwickDlg>(clock, chooser, &recorder);
    window->show();
  }
  QString Tip(int slot) const { return window->Layout().ControlAs<QLabel>(id::RowLabel[slot])->toolTip(); }

  records::SqliteStore store;
  records::BatchRecorder recorder{store};
};

TEST_F(WindowRecordsTest, EveryUnitOfABatchHasItsRecord) {
  RecordInto(scratch.File("records.sqlite"));
  for (int i = 0; i < 2; ++i) sim.Plug(UnitName(i));
  ClickModel(id::ModelKtC3C4);
  const auto db = PatternBytes(64 * 50, 1);
  const std::string path = ChooseFile(UpdateKind::DB, db);
  RunBatch();
  auto history = store.History("").value();
  ASSERT_EQ(history.size(), 2u);
  std::sort(history.begin(), history.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(history[i].model, "KT-C3/KT-C4");
    EXPECT_EQ(history[i].devicePath, sim.ClassFolder() + "/" + UnitName(i));
    EXPECT_EQ(history[i].result, "Complete");
    ASSERT_EQ(history[i].files.size(), 1u);
    EXPECT_EQ(history[i].files[0].path, path);
    const auto received = sim.Files(UnitName(i));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(history[i].files[0].sha256, ContentDigest::Sha256Hex(received[0].bytes.data(), received[0].bytes.size()));
  }
}

TEST_F(WindowRecordsTest, AStoreThatCannotBeWrittenRefusesBatchUpdate) {
  const std::string path = scratch.WriteFile("plain", {1}) + "/records.sqlite";
  RecordInto(path);
  sim.Plug(UnitName(0));
  ClickModel(id::ModelKtB2);
  ChooseFile(UpdateKind::DB, PatternBytes(128, 1));
  window->Layout().ControlAs<QPushButton>(id::BatchUpdate)->click();
  ASSERT_TRUE(WaitUntil([&] { return !OpenBoxes().empty(); }));
  EXPECT_EQ(OpenBoxes()[0]->text().toStdString(),
            "Error : The unit records cannot be written: " + path + " (Not a directory)");
  EXPECT_FALSE(window->Station().BatchRunning());
  EXPECT_TRUE(window->Layout().ControlAs<QPushButton>(id::BatchUpdate)->isEnabled());
  EXPECT_EQ(sim.BytesReceived(UnitName(0)), 0u);
  AnswerBoxes();
}

TEST_F(WindowRecordsTest, RecordsThatCannotBeWrittenMidBatchAreToldInOneBox) {
  const std::string path = scratch.File("records.sqlite");
  RecordInto(path);
  // The disk fills up once the batch is under way: no unit record can be finished.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const int rc = sqlite3_exec(db,
                              "CREATE TRIGGER disk_full BEFORE UPDATE ON unit_record "
                              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                              nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);
  for (int i = 0; i < 2; ++i) sim.Plug(UnitName(i));
  ClickModel(id::ModelKtB2);
  const auto voice = PatternBytes(64 * 30, 4);
  ChooseFile(UpdateKind::VOICE, voice);
  window->Layout().ControlAs<QPushButton>(id::BatchUpdate)->click();
  ASSERT_TRUE(WaitUntil([&] { return !OpenBoxes().empty(); }));
  EXPECT_EQ(OpenBoxes()[0]->text().toStdString(), "Error : The unit records cannot be written: " + path);
  // One box for the batch: a second one would hold its worker and the batch would not end.
  EXPECT_EQ(AnswerBoxes(), 1);
  RunBatchEnd();
  EXPECT_TRUE(OpenBoxes().empty());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(window->Layout().ControlAs<QLabel>(id::KindText[i])->text(), "Complete");
    ASSERT_EQ(sim.Files(UnitName(i)).size(), 1u);
    EXPECT_EQ(sim.Files(UnitName(i))[0].bytes, voice);
  }
}

TEST_F(WindowRecordsTest, RowLabelsTellTheUnitsDevicePath) {
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1));
  window->OnDeviceChange();
  EXPECT_EQ(Tip(0).toStdString(), sim.ClassFolder() + "/unit-00\nSerial number: none");
  EXPECT_EQ(Tip(1).toStdString(), sim.ClassFolder() + "/unit-01\nSerial number: none");
  EXPECT_TRUE(Tip(2).isEmpty());
  sim.Unplug(UnitName(0));
  window->OnDeviceChange();
  // The remaining unit has moved up to the first row.
  EXPECT_EQ(Tip(0).toStdString(), sim.ClassFolder() + "/unit-01\nSerial number: none");
  EXPECT_TRUE(Tip(1).isEmpty());
}

TEST_F(WindowRecordsTest, DuringABatchTheRowLabelsNameTheBatchsUnitsWhateverIsPlugged) {
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1));
  window->OnDeviceChange();
  ClickModel(id::ModelKtC3C4);
  ChooseFile(UpdateKind::DB, PatternBytes(64 * 20, 2));
  // Each worker is held at its pause before the file until the test has
  // plugged a unit that sorts before the batch's units.
  std::promise<void> plugged;
  const std::shared_future<void> gate = plugged.get_future().share();
  clock.SetHook([gate](std::uint32_t ms) {
    if (ms == 1000) gate.wait();
    return std::uint64_t{0};
  });
  window->Layout().ControlAs<QPushButton>(id::BatchUpdate)->click();
  sim.Plug(testsupport::UnitNameSortingFirst(0));
  window->OnDeviceChange();
  const std::string tips[] = {Tip(0).toStdString(), Tip(1).toStdString(), Tip(2).toStdString()};
  plugged.set_value();
  RunBatchEnd();
  EXPECT_EQ(tips[0], sim.ClassFolder() + "/unit-00\nSerial number: none");
  EXPECT_EQ(tips[1], sim.ClassFolder() + "/unit-01\nSerial number: none");
  EXPECT_THAT(tips[2], IsEmpty());
  // Once the batch's units are gone the labels follow the units present again.
  sim.Unplug(UnitName(0));
  sim.Unplug(UnitName(1));
  window->OnDeviceChange();
  EXPECT_EQ(Tip(0).toStdString(),
            sim.ClassFolder() + "/" + testsupport::UnitNameSortingFirst(0) + "\nSerial number: none");
  EXPECT_TRUE(Tip(1).isEmpty());
}

}  // namespace
