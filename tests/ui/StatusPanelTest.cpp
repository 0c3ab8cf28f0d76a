// The status panel: lamps over their placeholders, recounts on device
// changes, and the rows rendering the workers' reports.
#include "engine/StatusBoard.h"
#include "res/ControlIds.h"
#include "tests/support/WindowFixture.h"
#include "ui/LampView.h"
#include "ui/StatusPanelView.h"

#include <QLabel>
#include <QProgressBar>

#include <set>

namespace id = res::id;

namespace {

class StatusPanelTest : public testsupport::WindowFixture {
 protected:
  // The pixels of the lamp of `slot` as the window shows them, relative to its placeholder.
  QImage LampPixels(int slot) const {
    const QRect place = window->Layout().Control(id::LampPlaceholder[slot])->geometry();
    return Screen().copy(place);
  }
  QProgressBar* Bar(int slot) const { return window->Layout().ControlAs<QProgressBar>(id::ProgressBar[slot]); }
  // Pixels of the 96-pixel disc: the lamp mask's black pixels.
  std::set<std::pair<int, int>> MaskDisc() const {
    std::set<std::pair<int, int>> disc;
    const QImage& mask = window->LampImageOf(LampMask);
    for (int y = 0; y < mask.height(); ++y)
      for (int x = 0; x < mask.width(); ++x)
        if (mask.pixel(x, y) == qRgb(0, 0, 0)) disc.insert({x, y});
    return disc;
  }
};

TEST_F(StatusPanelTest, LampsShowTheCountGreenDiscsFillTheMaskAndGreyOnesKeepABlackRim) {
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i));
  window->OnDeviceChange();
  const auto disc = MaskDisc();
  ASSERT_EQ(disc.size(), 96u);
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const QImage lamp = LampPixels(slot);
    const bool green = slot < 3;
    int coloured = 0, black = 0;
    for (int y = 0; y < lamp.height(); ++y) {
      for (int x = 0; x < lamp.width(); ++x) {
        const QRgb p = lamp.pixel(x, y);
        const bool inDisc = disc.count({x, y}) > 0;
        if (!inDisc) {
          // Outside the mask the window keeps its own pixels.
          EXPECT_NE(p, qRgb(0, 0, 0)) << x << "," << y;
          continue;
        }
        if (p == (green ? qRgb(0, 255, 0) : qRgb(128, 128, 128))) ++coloured;
        if (p == qRgb(0, 0, 0)) ++black;
      }
    }
    EXPECT_EQ(coloured, green ? 96 : 78);
    EXPECT_EQ(black, green ? 0 : 18);
    EXPECT_EQ(Bar(slot)->value(), 0);
  }
}

TEST_F(StatusPanelTest, DeviceChangesRecountAndGreyRowsDropTheirBars) {
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) Bar(slot)->setValue(50);
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i));
  // The window sees the folder change by itself.
  ASSERT_TRUE(WaitUntil([&] { return window->Station().connectedUnitCount == 3; }));
  EXPECT_EQ(window->Lamp(2).Image(), &window->LampImageOf(LampGreen));
  EXPECT_EQ(window->Lamp(3).Image(), &window->LampImageOf(LampGrey));
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) EXPECT_EQ(Bar(slot)->value(), slot < 3 ? 50 : 0) << slot;

  sim.Unplug(UnitName(0));  // whichever unit goes, the highest row turns grey
  ASSERT_TRUE(WaitUntil([&] { return window->Station().connectedUnitCount == 2; }));
  EXPECT_EQ(window->Lamp(1).Image(), &window->LampImageOf(LampGreen));
  EXPECT_EQ(window->Lamp(2).Image(), &window->LampImageOf(LampGrey));
  EXPECT_EQ(Bar(2)->value(), 0);

  for (int i = 3; i < 12; ++i) sim.Plug(UnitName(i));
  ASSERT_TRUE(WaitUntil([&] { return window->Station().connectedUnitCount == 11; }));
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) EXPECT_EQ(window->Lamp(slot).Image(), &window->LampImageOf(LampGreen));
}

TEST_F(StatusPanelTest, RowsRenderTheLatestReportOfTheirOwnSlot) {
  StatusBoard board;
  QLabel kinds[UNIT_SLOTS], sizes[UNIT_SLOTS];
  QProgressBar bars[UNIT_SLOTS];
  StatusPanelView::Row rows[UNIT_SLOTS];
  for (int i = 0; i < UNIT_SLOTS; ++i) {
    bars[i].setRange(0, 100);
    bars[i].setValue(0);
    rows[i] = {&kinds[i], &sizes[i], &bars[i]};
  }
  const std::uint8_t units = UNIT_SLOTS;
  StatusPanelView view(board, rows, units, nullptr);

  struct Step {
    std::function<void()> report;
    int slot;
    const char* kindText;
    const char* sizeText;
    int bar;
  };
  const Step steps[] = {
      {[&] { board.ShowUpdateKind(5, UpdateKind::DEMO); }, 5, "Updating Image....", "/", 0},
      {[&] { board.BeginProgress(5); }, 5, "Updating Image....", "/", 0},
      {[&] { board.ShowProgress(5, 62, 640, 1024); }, 5, "Updating Image....", " 640 of 1024 Bytes", 62},
      {[&] { board.ShowWaiting(5); }, 5, "wait..", "wait..", 62},
      {[&] { board.ShowUpdateKind(6, UpdateKind::FW); }, 6, "Updating FW....", "/", 0},
      {[&] { board.ShowFailure(6, "Error : Packet TX[Data]"); }, 6, "Error : Packet TX[Data]", "/", 0},
      {[&] { board.ShowComplete(7); }, 7, "Complete", "Complete", 0},
  };
  for (const Step& s : steps) {
    s.report();
    view.ApplyReports();
    EXPECT_EQ(kinds[s.slot].text(), s.kindText);
    EXPECT_EQ(sizes[s.slot].text(), s.sizeText);
    EXPECT_EQ(bars[s.slot].value(), s.bar);
  }
  // Reports land in their own rows only; later ones override earlier ones.
  EXPECT_EQ(kinds[5].text(), "wait..");
  EXPECT_EQ(kinds[4].text(), "");
  board.ShowProgress(5, 10, 64, 640);
  board.ShowProgress(5, 20, 128, 640);
  view.ApplyReports();
  EXPECT_EQ(sizes[5].text(), " 128 of 640 Bytes");
  EXPECT_EQ(bars[5].value(), 20);
}

}  // namespace
