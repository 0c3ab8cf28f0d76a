// Model radios, UPDATE boxes and FILE SELECT.
#include "res/ControlIds.h"
#include "tests/support/WindowFixture.h"
#include "ui/qt/DialogFileChooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>

namespace id = res::id;

namespace {

// The helpers take a kind's index, the same one that orders the id arrays and the controller's
// paths. Edit shows what the operator sees and Path what the controller holds; the two can differ
// until they are synchronised, so tests check both.
class SelectionTest : public testsupport::WindowFixture {
 protected:
  QWidget* Control(int controlId) const { return window->Layout().Control(controlId); }
  QCheckBox* Box(int k) const { return window->Layout().ControlAs<QCheckBox>(id::UpdateBox[k]); }
  QLineEdit* Edit(int k) const { return window->Layout().ControlAs<QLineEdit>(id::PathEdit[k]); }
  const std::string& Path(int k) const { return window->Controller().paths[k]; }
};

// The state a control must have after a model click: enabled or disabled, or
// left as it was (checked against both starting states).
enum class After { On, Off, AsBefore };

// Runs each model from both starting states of the FILE SELECT buttons, with each box ticked and
// each edit filled beforehand, so that clearing can be seen.
TEST_F(SelectionTest, EachModelOffersItsKindsAndClearsEverything) {
  // The voice and FW boxes have no column because they are enabled for each model; the expected
  // table below writes them as On.
  struct Case {
    int radio;
    After db, dbSelect, voiceSelect, image, imageSelect, demo, demoSelect, fwSelect;
  };
  const After On = After::On, Off = After::Off, Same = After::AsBefore;
  const Case cases[] = {
      {id::ModelKtA1, Off, Off, Same, Off, Off, Off, Off, Same},
      {id::ModelKtE6, Off, Off, Same, Off, Off, Off, Off, Same},
      {id::ModelKtB2, On, On, Same, Off, Off, Off, Off, Same},
      {id::ModelKtC3C4, On, On, Same, Off, Off, Off, Off, Same},
      {id::ModelKtD5, On, Same, Same, On, On, On, Same, Same},
  };
  for (const Case& c : cases) {
    // Two starts are needed to tell "left alone" from "set": a button that was wrongly enabled
    // would pass if it had been enabled before.
    for (bool before : {false, true}) {
      SCOPED_TRACE("radio " + std::to_string(c.radio) + (before ? ", all enabled before" : ", all disabled before"));
      for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
        Box(k)->setEnabled(true);
        Box(k)->setChecked(true);
        Control(id::FileSelect[k])->setEnabled(before);
        Edit(k)->setText("typed");
      }
      // Put straight into the path string, so there is a stored path to clear and not only text in
      // the edit.
      window->Controller().paths[0] = "earlier";
      window->OnModelRadio(c.radio);
      const std::pair<int, After> expected[] = {{id::DbUpdateBox, c.db},       {id::DbFileSelect, c.dbSelect},
                                                {id::VoiceUpdateBox, On},      {id::VoiceFileSelect, c.voiceSelect},
                                                {id::ImageUpdateBox, c.image}, {id::ImageFileSelect, c.imageSelect},
                                                {id::DemoUpdateBox, c.demo},   {id::DemoFileSelect, c.demoSelect},
                                                {id::FwUpdateBox, On},         {id::FwFileSelect, c.fwSelect}};
      for (const auto& [control, state] : expected) {
        // For ModelKtB2 the voice button is AsBefore, so it must be disabled in the first run and
        // enabled in the second, while the DB button must be enabled in both.
        const bool enabled = state == After::AsBefore ? before : state == After::On;
        EXPECT_EQ(Control(control)->isEnabled(), enabled) << control;
      }
      for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
        EXPECT_FALSE(Box(k)->isChecked()) << k;
        EXPECT_TRUE(Edit(k)->text().isEmpty()) << k;
        EXPECT_TRUE(Path(k).empty()) << k;  // emptied edits empty their path strings at once
      }
      EXPECT_EQ(window->Controller().modelCode, 0);
    }
  }
}

// Takes one kind at a time through tick, typed path and untick, on the model that enables all the
// boxes.
TEST_F(SelectionTest, TickingEnablesFileSelectAndUntickingEmptiesTheKind) {
  ClickModel(id::ModelKtD5);
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    Box(k)->click();
    EXPECT_TRUE(Control(id::FileSelect[k])->isEnabled()) << k;
    Edit(k)->setText("/some/file");
    // Carries the typed text into the path string, so that unticking has a stored path to empty as
    // well as an edit.
    window->Controller().UpdateData(true);
    Box(k)->click();
    EXPECT_FALSE(Control(id::FileSelect[k])->isEnabled()) << k;
    EXPECT_TRUE(Edit(k)->text().isEmpty()) << k;
    EXPECT_TRUE(Path(k).empty()) << k;
  }
}

// Checks a choice, then a cancel, then the filter each kind passes to the chooser.
TEST_F(SelectionTest, FileSelectTakesTheChosenFileAndCancelClearsTheKind) {
  ClickModel(id::ModelKtD5);
  const std::string db = ChooseFile(UpdateKind::DB, {1, 2, 3});
  EXPECT_EQ(Path(0), db);
  EXPECT_EQ(Edit(0)->text().toStdString(), db);

  // Text typed into another edit reaches its path string at the next choice, cancelled or not.
  Edit(1)->setText("typed-voice.vbn");
  // An empty answer is how the chooser reports a cancelled dialog.
  chooser.answers.push_back("");
  window->OnFileSelect(UpdateKind::DB);
  EXPECT_TRUE(Path(0).empty());
  EXPECT_TRUE(Edit(0)->text().isEmpty());
  // The cancel empties its own kind only; the voice path typed above is stored, not lost.
  EXPECT_EQ(Path(1), "typed-voice.vbn");

  for (UpdateKind kind : UPDATE_KINDS) window->OnFileSelect(kind);
  // The calls before the loop recorded filters too, so only the last five, one for each kind in
  // order, are compared.
  EXPECT_EQ(chooser.filters.mid(chooser.filters.size() - 5),
            QStringList({"DB File(*.tbn) |*.tbn", "Voice File(*.vbn) |*.vbn", "Image File(*.ibn) |*.ibn",
                         "Demo File(*.dbn) |*.dbn", "Fw File(*.bin) |*.bin"}));
}

// The operator's own file dialog for each kind: the filter shows as its
// description reads, and only files of the kind's pattern are offered.
TEST_F(SelectionTest, FileDialogShowsTheKindsFilterAsItReadsAndOffersOnlyItsFiles) {
  struct Case {
    const char* filter;
    const char* shown;
    const char* offered;
  };
  // The text before the bar is the label, shown without its trailing space; the part after the bar
  // is the pattern that selects files.
  const Case cases[] = {{"DB File(*.tbn) |*.tbn", "DB File(*.tbn)", "a.tbn"},
                        {"Voice File(*.vbn) |*.vbn", "Voice File(*.vbn)", "b.vbn"},
                        {"Image File(*.ibn) |*.ibn", "Image File(*.ibn)", "c.ibn"},
                        {"Demo File(*.dbn) |*.dbn", "Demo File(*.dbn)", "d.dbn"},
                        {"Fw File(*.bin) |*.bin", "Fw File(*.bin)", "e.bin"}};
  const std::string folder = scratch.File("files");
  std::filesystem::create_directory(folder);
  // The last name contains .tbn but does not end in it, so *.tbn must not offer it.
  for (const char* name : {"a.tbn", "b.vbn", "c.ibn", "d.dbn", "e.bin", "f.tbn.txt"})
    scratch.WriteFile(std::string("files/") + name, {1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    QFileDialog dialog(window.get());
    // The Qt dialog is needed because its combo box and list are looked up as child widgets below;
    // a native dialog has none.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    DialogFileChooser::Prepare(dialog, c.filter);
    dialog.setDirectory(QString::fromStdString(folder));
    // Returns at once, unlike exec, so the test can inspect the dialog while it is showing.
    dialog.open();
    EXPECT_EQ(dialog.nameFilters(), QStringList({c.shown}));
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->count(), 1);
    EXPECT_EQ(types->currentText(), c.shown);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    // Reads the rows under the list's current root, which are the names left after filtering.
    const auto offered = [&] {
      QStringList names;
      const QModelIndex root = list->rootIndex();
      for (int row = 0; row < list->model()->rowCount(root); ++row)
        names << list->model()->index(row, 0, root).data().toString();
      return names;
    };
    // The file system model loads a folder asynchronously, so the list is polled for up to 5
    // seconds. Exact equality also rejects any extra file.
    EXPECT_TRUE(WaitUntil([&] { return offered() == QStringList({c.offered}); }, 5000))
        << offered().join(',').toStdString();
    dialog.reject();
  }
}

// The chosen file has 640 bytes and the one typed over it 128. Receiving the 128 bytes proves that
// the batch reads the edit again at launch and does not use the earlier choice.
TEST_F(SelectionTest, BatchUpdateSendsWhatTheEditsShowNow) {
  sim.Plug(UnitName(0));
  ClickModel(id::ModelKtB2);
  ChooseFile(UpdateKind::DB, testsupport::PatternBytes(640, 1));
  const auto typed = testsupport::PatternBytes(128, 2);
  Edit(0)->setText(QString::fromStdString(scratch.WriteFile("typed.tbn", typed)));
  RunBatch();
  // Stops here when nothing arrived, since the next line indexes the first file.
  ASSERT_EQ(sim.Files(UnitName(0)).size(), 1u);
  EXPECT_EQ(sim.Files(UnitName(0))[0].bytes, typed);
}

// Meets one condition at a time, so each click gets past the earlier check and stops at the next:
// no device, then no model, then a ticked kind without a file.
TEST_F(SelectionTest, LaunchChecksTellTheOperator) {
  auto* batch = window->Layout().ControlAs<QPushButton>(id::BatchUpdate);
  batch->click();
  ASSERT_EQ(OpenBoxes().size(), 1u);
  EXPECT_EQ(OpenBoxes()[0]->text().toStdString(), "장치가 연결되어 있지 않습니다 ! \n\nDevice is not connected ! ");
  EXPECT_EQ(OpenBoxes()[0]->windowTitle(), CPlenwickDlg::ApplicationTitle());
  EXPECT_EQ(OpenBoxes()[0]->icon(), QMessageBox::Warning);
  // The box must be gone before the next click, or the count of one open box would no longer hold.
  AnswerBoxes();
  sim.Plug(UnitName(0));
  batch->click();
  ASSERT_EQ(OpenBoxes().size(), 1u);
  EXPECT_EQ(OpenBoxes()[0]->text().toStdString(),
            "먼저 상단의 모델을 선택하십시요 ! \n\nAt first, you have to select model ! ");
  AnswerBoxes();
  ClickModel(id::ModelKtB2);
  // Ticks DB without choosing a file, which leaves its path empty.
  Box(0)->click();
  batch->click();
  ASSERT_EQ(OpenBoxes().size(), 1u);
  EXPECT_EQ(OpenBoxes()[0]->text(), "Error : Please check file selection.");
  AnswerBoxes();
  // A refused launch must leave the button usable for another try.
  EXPECT_TRUE(batch->isEnabled());
}

}  // namespace
