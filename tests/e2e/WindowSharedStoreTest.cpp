// The window on a line's shared store that the test starts: a batch runs to
// its end while the server is down, the operator is told in a box that holds
// no worker that the records wait, and once more when they have gone through.
#include "engine/StationTexts.h"
#include "records/BatchRecorder.h"
#include "records/SpoolStore.h"
#include "res/ControlIds.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/WindowFixture.h"

#include <QLabel>
#include <QMessageBox>

#include <gmock/gmock.h>

#include <mutex>

namespace id = res::id;
using ::testing::HasSubstr;
using testsupport::PatternBytes;

namespace {

class WindowSharedStoreTest : public testsupport::WindowFixture {
 protected:
  WindowSharedStoreTest() {
    server.Stop(false);
    EXPECT_TRUE(store.Open()) << store.LastError();
    window.reset();
    window = std::make_unique<CPlenwickDlg>(clock, chooser, &recorder);
    window->show();
    std::lock_guard lock(noticeMutex);
    shown = window.get();
  }
  ~WindowSharedStoreTest() override {
    {
      std::lock_guard lock(noticeMutex);
      shown = nullptr;
    }
    window.reset();
  }

  // As the application hands the forwarder's notices to its window.
  std::mutex noticeMutex;
  CPlenwickDlg* shown = nullptr;
  testsupport::PostgresServer server;
  records::SpoolStore store{server.Uri("maker"), scratch.File("spool.sqlite"), "line-1",
                            [this](const std::string& text) {
                              std::lock_guard lock(noticeMutex);
                              if (shown != nullptr) shown->ShowStoreNotice(text);
                            },
                            std::chrono::milliseconds(20)};
  records::BatchRecorder recorder{store};
};

TEST_F(WindowSharedStoreTest, TheOperatorIsToldOnceThatRecordsWaitAndOnceThatTheyWentThrough) {
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i));
  ClickModel(id::ModelKtB2);
  ChooseFile(UpdateKind::DB, PatternBytes(64 * 40, 7));
  // The batch ends with every unit Complete while the box is open: it held no worker.
  RunBatch();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(window->Layout().ControlAs<QLabel>(id::KindText[i])->text().toStdString(), texts::COMPLETE);
  ASSERT_TRUE(WaitUntil([&] { return OpenBoxes().size() == 1; }));
  EXPECT_THAT(OpenBoxes()[0]->text().toStdString(),
              HasSubstr("Unit records are waiting for the shared store " + server.Uri("maker") + " ("));
  EXPECT_EQ(OpenBoxes()[0]->windowTitle(), CPlenwickDlg::ApplicationTitle());
  EXPECT_EQ(store.History("").value().size(), 3u);
  AnswerBoxes();
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return OpenBoxes().size() == 1; }, 30000));
  EXPECT_EQ(OpenBoxes()[0]->text().toStdString(), texts::RecordsThrough(server.Uri("maker")));
  EXPECT_EQ(server.Sql("SELECT count(*) FROM plenwick.unit_record")[0], "3");
  AnswerBoxes();
  // A second batch goes straight through: nothing more to tell.
  RunBatch();
  ASSERT_TRUE(WaitUntil([&] { return server.Sql("SELECT count(*) FROM plenwick.unit_record")[0] == "6"; }));
  EXPECT_TRUE(OpenBoxes().empty());
}

}  // namespace
