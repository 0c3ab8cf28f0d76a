// The window on rows pinned to sockets: lamps and tips follow the sockets,
// not the units' order, and a batch leaves the row of an empty socket alone
// whatever is plugged into it or elsewhere while it runs.
#include "engine/StationTexts.h"
#include "res/ControlIds.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/WindowFixture.h"
#include "ui/qt/CommandLine.h"
#include "ui/qt/LampView.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace id = res::id;
using ::testing::IsEmpty;

namespace {

class PinnedRowsTest : public testsupport::WindowFixture {
 protected:
  std::string PathOf(int index) const { return sim.ClassFolder() + "/" + UnitName(index); }
  QString Tip(int slot) const { return window->Layout().ControlAs<QLabel>(id::RowLabel[slot])->toolTip(); }
  QString KindText(int slot) const { return window->Layout().ControlAs<QLabel>(id::KindText[slot])->text(); }
  // Each row's lamp green (true) or grey (false).
  std::vector<bool> Lamps() const {
    std::vector<bool> lamps;
    for (int slot = 0; slot < UNIT_SLOTS; ++slot)
      lamps.push_back(window->Lamp(slot).Image() == &window->LampImageOf(LampGreen));
    return lamps;
  }
};

TEST_F(PinnedRowsTest, LampsTipsAndABatchFollowTheSockets) {
  window->Station().Roster().SetRows({UnitName(0), UnitName(1), UnitName(2), UnitName(3)});
  for (int i : {0, 1, 3, 6}) sim.Plug(UnitName(i));
  ASSERT_TRUE(WaitUntil([&] { return window->Station().ConnectedUnitCount() == 4; }));
  window->OnDeviceChange();
  EXPECT_EQ(Lamps(), (std::vector<bool>{true, true, false, true, false, false, false, false}));
  const int tipUnits[UNIT_SLOTS] = {0, 1, -1, 3, -1, -1, -1, -1};
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    if (tipUnits[slot] < 0)
      EXPECT_TRUE(Tip(slot).isEmpty()) << slot;
    else
      EXPECT_TRUE(Tip(slot).startsWith(QString::fromStdString(PathOf(tipUnits[slot]) + "\n"))) << slot;
  }

  unitsim::UnitOptions slow;
  slow.linkRate = 64 * 1024;
  sim.Unplug(UnitName(3));
  sim.Plug(UnitName(3), slow);
  ClickModel(id::ModelKtB2);
  const auto db = testsupport::PatternBytes(64 * 1000, 4);
  ChooseFile(UpdateKind::DB, db);
  window->Layout().ControlAs<QPushButton>(id::BatchUpdate)->click();
  ASSERT_TRUE(WaitUntil([&] { return sim.BlocksReceived(UnitName(3)) > 0; }));
  // A unit plugged into row 3's socket mid-batch is not the batch's: its row stays dark and empty.
  sim.Plug(UnitName(2));
  ASSERT_TRUE(WaitUntil([&] { return window->Station().ConnectedUnitCount() == 5; }));
  EXPECT_EQ(Lamps(), (std::vector<bool>{true, true, false, true, false, false, false, false}));
  RunBatchEnd();

  const auto expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    SCOPED_TRACE("row " + std::to_string(slot + 1));
    if (tipUnits[slot] >= 0) {
      EXPECT_EQ(KindText(slot), texts::COMPLETE);
      EXPECT_EQ(sim.Stream(UnitName(tipUnits[slot])), expected);
    } else {
      EXPECT_NE(KindText(slot), texts::COMPLETE);
    }
  }
  EXPECT_THAT(sim.Stream(UnitName(2)), IsEmpty());
  EXPECT_THAT(sim.Stream(UnitName(6)), IsEmpty());
}

// The window started with rows= in plenwick.conf follows it from its first paint.
TEST_F(PinnedRowsTest, TheWindowTakesItsRowsFromPlenwickConfAtStart) {
  std::filesystem::create_directories(scratch.File("config/plenwick"));
  std::ofstream(scratch.File("config/plenwick/plenwick.conf")) << "rows=" << UnitName(2) << "," << UnitName(0) << "\n";
  ::setenv("XDG_CONFIG_HOME", scratch.File("config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", scratch.File("none").c_str(), 1);
  CommandLine commandLine;
  EXPECT_EQ(commandLine.Parse({"plenwick"}), std::nullopt);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CONFIG_DIRS");
  EXPECT_EQ(UnitRoster::ChosenRows(), (std::vector<std::string>{UnitName(2), UnitName(0)}));
  for (int i : {0, 1, 2}) sim.Plug(UnitName(i));
  window = std::make_unique<CPlenwickDlg>(clock, chooser);
  UnitRoster::UseRows({});  // the next window of this process follows the source's order again
  window->show();
  window->OnDeviceChange();
  EXPECT_EQ(Lamps(), (std::vector<bool>{true, true, false, false, false, false, false, false}));
  EXPECT_TRUE(Tip(0).startsWith(QString::fromStdString(PathOf(2) + "\n")));
  EXPECT_TRUE(Tip(1).startsWith(QString::fromStdString(PathOf(0) + "\n")));
  EXPECT_TRUE(Tip(2).isEmpty());
}

}  // namespace
