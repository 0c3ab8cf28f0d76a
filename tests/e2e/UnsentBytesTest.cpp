// Files whose last bytes the units will not take: Batch Update asks the
// operator once, naming each such file, its kind and the bytes lost. No
// leaves every unit and the records untouched; Yes sends the stream the
// units have always been sent. Files they take whole ask nothing.
#include "engine/CommandPacket.h"
#include "engine/ContentDigest.h"
#include "records/BatchRecorder.h"
#include "records/SqliteStore.h"
#include "res/ControlIds.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/UnsentBytesCases.h"
#include "tests/support/WindowFixture.h"
#include "ui/qt/DialogFileChooser.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <algorithm>

namespace id = res::id;
using ::testing::IsEmpty;
using testsupport::UnsentBytesCase;

namespace {

// Checks the consent asked for before a batch whose files would lose bytes, first through the
// window with scripted answers, then on the real question box. The parameterised test refuses once
// if a question is due and finds units and store untouched, then runs the batch and compares each
// unit's stream and record with the expected bytes. The second test needs no station: it answers
// the modal box from a timer while Confirm blocks. The constant is the number of units in each
// batch.
constexpr int UNITS = 2;

class UnsentBytesTest : public testsupport::WindowFixture, public ::testing::WithParamInterface<UnsentBytesCase> {
 protected:
  // The fixture's window keeps no records here, so it is replaced by one that does. The store is
  // opened before the new window receives the recorder.
  UnsentBytesTest() {
    window.reset();
    store.Open(scratch.File("records.sqlite"));
    window = std::make_unique<CPlenwickDlg>(clock, chooser, &recorder);
    window->show();
  }
  QPushButton* BatchButton() const { return window->Layout().ControlAs<QPushButton>(id::BatchUpdate); }
  std::string KindText(int slot) const {
    return window->Layout().ControlAs<QLabel>(id::KindText[slot])->text().toStdString();
  }

  // Declared before the recorder, which is built on it and is therefore also destroyed first.
  records::SqliteStore store;
  records::BatchRecorder recorder{store};
};

// Cases with unsent bytes press Batch Update twice, first answered No and then Yes; the others go
// straight to the batch with no answer prepared.
TEST_P(UnsentBytesTest, OneQuestionNoLeavesEveryUnitAloneYesSendsTheUsualStream) {
  const UnsentBytesCase& c = GetParam();
  for (int i = 0; i < UNITS; ++i) sim.Plug(UnitName(i));
  ClickModel(id::ModelKtB2);
  // The map iterates in order of kind, and the comparison with the recorded files at the end
  // relies on that.
  std::map<UpdateKind, std::vector<std::uint8_t>> files;
  std::map<UpdateKind, std::string> paths;
  for (const auto& [kind, size] : c.sizes) {
    // The seed follows the kind, so files of different kinds differ and a mix-up between them
    // would show: kind value 0 gets seed 1.
    files[kind] = testsupport::PatternBytes(size, static_cast<std::uint8_t>(static_cast<int>(kind) + 1));
    paths[kind] = ChooseFile(kind, files[kind]);
  }
  const bool asks = !c.unsent.empty();
  const std::string question = testsupport::UnsentBytesTexts(c, paths) + "\n\n" + texts::SEND_ANYWAY_QUESTION;

  if (asks) {
    // The answer is queued before the click, because the question is asked and answered while
    // click() runs.
    chooser.confirmations.push_back(false);
    BatchButton()->click();
    ASSERT_EQ(chooser.questions.size(), 1);
    EXPECT_EQ(chooser.questions[0].toStdString(), question);
    EXPECT_FALSE(window->Station().BatchRunning());
    EXPECT_TRUE(BatchButton()->isEnabled());
    EXPECT_TRUE(OpenBoxes().empty()) << "the operator's No needs no box";
    EXPECT_EQ(recorder.BatchId(), 0) << "a record batch was begun";
    EXPECT_THAT(store.History("").value(), IsEmpty());
    for (int i = 0; i < UNITS; ++i) EXPECT_EQ(sim.BytesReceived(UnitName(i)), 0u) << UnitName(i);
    // Forgets the refused question, so the count after the batch covers the second press only.
    chooser.questions.clear();
    chooser.confirmations.push_back(true);
  }

  RunBatch();
  ASSERT_EQ(chooser.questions.size(), asks ? 1 : 0) << "a file the units take whole needs no consent";
  if (asks) {
    EXPECT_EQ(chooser.questions[0].toStdString(), question);
  }
  const std::vector<std::uint8_t> expected = testsupport::ExpectedStream(false, files);
  for (int i = 0; i < UNITS; ++i) {
    EXPECT_EQ(sim.Stream(UnitName(i)), expected) << UnitName(i);
    EXPECT_EQ(KindText(i), texts::COMPLETE);
  }
  auto history = store.History("").value();
  ASSERT_EQ(history.size(), static_cast<std::size_t>(UNITS));
  // Ordered by row, so that entry i belongs to UnitName(i) whatever order the store returns.
  std::sort(history.begin(), history.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
  for (int i = 0; i < UNITS; ++i) {
    SCOPED_TRACE(UnitName(i));
    EXPECT_EQ(history[i].result, texts::COMPLETE);
    const auto received = sim.Files(UnitName(i));
    ASSERT_EQ(history[i].files.size(), files.size());
    ASSERT_EQ(received.size(), files.size());
    // Files go out, and are recorded, in the order of their kinds.
    std::size_t f = 0;
    for (const auto& [kind, bytes] : files) {
      SCOPED_TRACE(UpdateKindName(kind));
      const records::FileEntry& entry = history[i].files[f];
      EXPECT_EQ(entry.kind, UpdateKindName(kind));
      // The recorded size is that of the chosen file, lost bytes included, while the block count
      // and digest below describe what the unit received.
      EXPECT_EQ(entry.size, bytes.size());
      EXPECT_EQ(received[f].bytes, testsupport::ExpectedFileBytes(kind, bytes));
      EXPECT_EQ(entry.blocksSent, received[f].bytes.size() / PACKET_SIZE);
      EXPECT_EQ(entry.sha256, ContentDigest::Sha256Hex(received[f].bytes.data(), received[f].bytes.size()));
      ++f;
    }
  }
}

// The operator's own question box: Yes and No, No the default, so that Enter
// pressed out of habit sends nothing.
TEST(UnsentBytesQuestionTest, TheBoxOffersYesAndNoAndEnterAnswersNo) {
  DialogFileChooser chooser;
  QWidget parent;
  for (const bool pressYes : {false, true}) {
    SCOPED_TRACE(pressYes ? "Yes" : "Enter");
    QMessageBox* box = nullptr;
    QMessageBox::StandardButtons buttons;
    bool noIsDefault = false;
    QString text;
    // Set up before Confirm, which blocks until the box is answered; the timer fires inside the
    // box's own event loop.
    QTimer::singleShot(0, [&] {
      box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      // Copied out while the box is up. After Confirm returns, the pointer is only compared with
      // null.
      buttons = box->standardButtons();
      noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
      text = box->text();
      if (pressYes)
        box->button(QMessageBox::Yes)->click();
      else
        QTest::keyClick(box, Qt::Key_Return);
    });
    // A box that never showed, or ignored its keys, must not hold the test.
    QTimer guard;
    guard.setSingleShot(true);
    // The timer is local to the loop pass, so it is destroyed before the next box opens and cannot
    // close that one.
    QObject::connect(&guard, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    guard.start(5000);
    const bool yes = chooser.Confirm(&parent, "Plenwick", "Update anyway?");
    ASSERT_NE(box, nullptr) << "no question box was shown";
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(noIsDefault);
    EXPECT_EQ(text, "Update anyway?");
    // In the Enter pass pressYes is false, so Confirm must return false: the key pressed the
    // default, No.
    EXPECT_EQ(yes, pressYes);
  }
}

// Runs the window test once for each entry of the shared table, named after the case.
INSTANTIATE_TEST_SUITE_P(Files, UnsentBytesTest, ::testing::ValuesIn(testsupport::UNSENT_BYTES_CASES),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
