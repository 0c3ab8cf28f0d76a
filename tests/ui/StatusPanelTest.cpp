// The status panel: lamps over their placeholders, recounts on device
// changes, and the rows rendering the workers' reports.
#include "engine/StationTexts.h"
#include "engine/StatusBoard.h"
#include "res/ControlIds.h"
#include "tests/support/WindowFixture.h"
#include "ui/qt/LampView.h"
#include "ui/qt/StatusPanelRefresher.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <set>
#include <vector>

namespace id = res::id;

namespace {

// Checks the status panel from two sides: the whole window over simulated units, and a
// StatusPanelRefresher alone over a StatusBoard and loose labels. Units are plugged and unplugged
// in the simulator, and the window either notices the change while a test waits or is told through
// OnDeviceChange. Reports are written to the panel by slot and reach the labels and bars when
// ApplyReports runs, so tests that report by hand call it before they look. The last part puts
// every row text into every row and measures it against its column and its neighbours.
class StatusPanelTest : public testsupport::WindowFixture {
 protected:
  // The pixels of the lamp of `slot` as the window shows them, relative to its placeholder.
  QImage LampPixels(int slot) const {
    // The crop starts at the placeholder's corner, so pixel (x, y) of the lamp and pixel (x, y) of
    // the mask mean the same spot.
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
  // The totals further down rest on this size, so a changed mask stops the test here rather than
  // failing once per lamp.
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
    // A green disc fills all 96 pixels. A grey one has 78 grey and 18 black, again 96 together, so
    // no disc pixel is left in a third colour.
    EXPECT_EQ(coloured, green ? 96 : 78);
    EXPECT_EQ(black, green ? 0 : 18);
    EXPECT_EQ(Bar(slot)->value(), 0);
  }
}

TEST_F(StatusPanelTest, DeviceChangesRecountAndGreyRowsDropTheirBars) {
  // The bars start at 50 so that a row dropping to 0 can be told from one that was never touched.
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) Bar(slot)->setValue(50);
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i));
  // The window sees the folder change by itself.
  ASSERT_TRUE(WaitUntil([&] { return window->Station().ConnectedUnitCount() == 3; }));
  // The images are compared by address: a lamp points at one of the window's own images and does
  // not hold a copy.
  EXPECT_EQ(window->Lamp(2).Image(), &window->LampImageOf(LampGreen));
  EXPECT_EQ(window->Lamp(3).Image(), &window->LampImageOf(LampGrey));
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) EXPECT_EQ(Bar(slot)->value(), slot < 3 ? 50 : 0) << slot;

  sim.Unplug(UnitName(0));  // whichever unit goes, the highest row turns grey
  ASSERT_TRUE(WaitUntil([&] { return window->Station().ConnectedUnitCount() == 2; }));
  EXPECT_EQ(window->Lamp(1).Image(), &window->LampImageOf(LampGreen));
  EXPECT_EQ(window->Lamp(2).Image(), &window->LampImageOf(LampGrey));
  // This row's bar still stood at 50 after the first count, so the 0 comes from this unplug.
  EXPECT_EQ(Bar(2)->value(), 0);

  // Two units are left and nine more come, 11 in all. The count goes past the number of rows, and
  // the rows simply all turn green.
  for (int i = 3; i < 12; ++i) sim.Plug(UnitName(i));
  ASSERT_TRUE(WaitUntil([&] { return window->Station().ConnectedUnitCount() == 11; }));
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) EXPECT_EQ(window->Lamp(slot).Image(), &window->LampImageOf(LampGreen));
}

TEST_F(StatusPanelTest, DuringABatchEachLampSaysWhetherItsOwnRowsUnitIsPluggedIn) {
  unitsim::UnitOptions slow;
  // The slow link and the 128,000-byte file (64 * 2000) keep the batch writing while units are
  // pulled and plugged below.
  slow.linkRate = 64 * 1024;
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i), slow);
  ASSERT_TRUE(WaitUntil([&] { return window->Station().ConnectedUnitCount() == 3; }));
  ClickModel(id::ModelKtB2);
  ChooseFile(UpdateKind::DB, testsupport::PatternBytes(64 * 2000, 5));
  window->Layout().ControlAs<QPushButton>(id::BatchUpdate)->click();
  // Blocks arriving at the third unit show that the batch is under way before a unit is pulled;
  // until then the lamps could still follow the plain count.
  ASSERT_TRUE(WaitUntil([&] { return sim.BlocksReceived(UnitName(2)) > 0; }));

  // The unit of row 2 goes: row 2 darkens, not the last row, whose unit is still being written.
  sim.Unplug(UnitName(1));
  ASSERT_TRUE(WaitUntil([&] { return window->Station().ConnectedUnitCount() == 2; }));
  // Compares as many rows as the list has lamps, from row 1 on. The rows after them are not looked
  // at, and a list longer than the rows would read past the last lamp.
  const auto lampsAre = [&](std::initializer_list<LampImage> lamps) {
    int slot = 0;
    for (LampImage lamp : lamps)
      if (window->Lamp(slot++).Image() != &window->LampImageOf(lamp)) return false;
    return true;
  };
  // Two units by count alone would light rows 1 and 2. Rows 1 and 3 are lit instead, because each
  // row follows its own unit.
  EXPECT_TRUE(lampsAre({LampGreen, LampGrey, LampGreen, LampGrey}));
  EXPECT_EQ(Bar(1)->value(), 0);
  // A stranger under row 2's name lights nothing: it is not that row's unit.
  sim.Plug(UnitName(1));
  // The wait makes sure the window has counted the newcomer, so unchanged lamps below are a
  // decision and not a delay.
  ASSERT_TRUE(WaitUntil([&] { return window->Station().ConnectedUnitCount() == 3; }));
  EXPECT_TRUE(lampsAre({LampGreen, LampGrey, LampGreen, LampGrey}));
  // The stranger goes again because the end of the test needs exactly one unit present; with two,
  // a second lamp would turn green.
  sim.Unplug(UnitName(1));

  // The pulled unit's worker waits on its box until OK.
  ASSERT_TRUE(WaitUntil([&] {
    // The box may open at any moment of the wait, so it is answered on each poll. Answering once
    // beforehand could miss it, and the batch would not end.
    AnswerBoxes();
    return testsupport::BatchEnded(*window);
  }));
  EXPECT_TRUE(
      WaitUntil([&] { return window->Layout().ControlAs<QLabel>(id::KindText[2])->text() == texts::COMPLETE; }));
  EXPECT_TRUE(lampsAre({LampGreen, LampGrey, LampGreen, LampGrey}));
  EXPECT_EQ(Bar(2)->value(), 100);
  // While the rows show the batch's results they keep their units: pulling
  // row 1's unit darkens row 1 only.
  sim.Unplug(UnitName(0));
  ASSERT_TRUE(WaitUntil([&] { return window->Lamp(0).Image() == &window->LampImageOf(LampGrey); }));
  // One unit is left. By count it would light row 1, but it is still shown in row 3, where it was
  // written.
  EXPECT_TRUE(lampsAre({LampGrey, LampGrey, LampGreen, LampGrey}));
  // Once the batch's units are all gone the rows follow the units present again.
  sim.Unplug(UnitName(2));
  sim.Plug(UnitName(5));
  // A single unit is present, so row 1 lights, although this unit had no part in the batch.
  ASSERT_TRUE(WaitUntil([&] { return lampsAre({LampGreen, LampGrey, LampGrey, LampGrey}); }));
}

TEST_F(StatusPanelTest, RowsRenderTheLatestReportOfTheirOwnSlot) {
  StatusBoard board;
  QLabel kinds[UNIT_SLOTS], sizes[UNIT_SLOTS];
  QProgressBar bars[UNIT_SLOTS];
  // Each row holds pointers to the labels and bar above. They are declared before the refresher,
  // so they outlive it.
  StatusPanelRefresher::Row rows[UNIT_SLOTS];
  for (int i = 0; i < UNIT_SLOTS; ++i) {
    bars[i].setRange(0, 100);
    bars[i].setValue(0);
    rows[i] = {&kinds[i], &sizes[i], &bars[i]};
  }
  // Every row is marked as having a unit, since the bar of a row without one is held at zero and
  // the bar values below could not show.
  const bool units[UNIT_SLOTS] = {true, true, true, true, true, true, true, true};
  StatusPanelRefresher view(board, rows, units, nullptr);

  struct Step {
    std::function<void()> report;
    int slot;
    const char* kindText;
    const char* sizeText;
    int bar;
  };
  // The steps share one board and run in order, so a row also shows what earlier steps left.
  // Waiting keeps the bar at 62 from the report before it, and a failure changes the kind text but
  // leaves the size at "/".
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
  // No step reports to this slot, so its label is still as empty as it was built.
  EXPECT_EQ(kinds[4].text(), "");
  // Two reports without a refresh in between: the rows show the state at the time of ApplyReports,
  // so 64 of 640 is never drawn and 128 of 640 is.
  board.ShowProgress(5, 10, 64, 640);
  board.ShowProgress(5, 20, 128, 640);
  view.ApplyReports();
  EXPECT_EQ(sizes[5].text(), " 128 of 640 Bytes");
  EXPECT_EQ(bars[5].value(), 20);
}

}  // namespace

namespace {

TEST_F(StatusPanelTest, RowsWithoutAUnitKeepTheirBarsAtZeroWhateverTheirWorkersStillReport) {
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i));
  window->OnDeviceChange();
  StatusPanel& panel = window->Station().Panel();
  for (std::uint8_t slot = 0; slot < 3; ++slot) panel.ShowProgress(slot, 100, 6400, 6400);
  window->Panel().ApplyReports();
  // The bars must really stand at 100 first, or the zero after the unplug would prove nothing.
  for (int slot = 0; slot < 3; ++slot) ASSERT_EQ(Bar(slot)->value(), 100) << slot;

  sim.Unplug(UnitName(2));
  window->OnDeviceChange();
  ASSERT_EQ(window->Station().ConnectedUnitCount(), 2);
  EXPECT_EQ(Bar(2)->value(), 0);
  // The worker of the third row has not noticed yet: a last block, then its failure.
  panel.ShowProgress(2, 100, 6400, 6400);
  window->Panel().ApplyReports();
  EXPECT_EQ(Bar(2)->value(), 0);
  panel.ShowFailure(2, texts::DATA_TX_FAIL);
  window->Panel().ApplyReports();
  EXPECT_EQ(Bar(2)->value(), 0);
  EXPECT_EQ(window->Layout().ControlAs<QLabel>(id::KindText[2])->text(), texts::DATA_TX_FAIL);  // the texts still tell
  // A failure replaces the kind text alone, so the size column still tells how far the unit got.
  EXPECT_EQ(window->Layout().ControlAs<QLabel>(id::SizeText[2])->text(), " 6400 of 6400 Bytes");
  EXPECT_EQ(Bar(0)->value(), 100);
  EXPECT_EQ(Bar(1)->value(), 100);

  // A unit in the row again: the next report shows on its bar.
  sim.Plug(UnitName(2));
  window->OnDeviceChange();
  panel.ShowProgress(2, 40, 2560, 6400);
  window->Panel().ApplyReports();
  EXPECT_EQ(Bar(2)->value(), 40);
}

// Every text a row can show, in the column it shows in.
struct RowTextCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  std::string name;
  // True for the kind column, false for the size column. Waiting and complete write to both, so
  // each of them has two cases.
  bool kindColumn;
  // Takes the slot as an argument so that one case can put its text into every row.
  std::function<void(StatusPanel&, std::uint8_t)> report;
  std::string text;
};

// GoogleTest calls this to print a parameter; without it a failure would list the raw bytes of the
// struct.
void PrintTo(const RowTextCase& c, std::ostream* out) { *out << c.name; }

// Runs when the tests are registered, before there is a window. The reports are therefore kept as
// functions, and their lambdas capture by value because they run long after this function has
// returned.
std::vector<RowTextCase> RowTextCases() {
  std::vector<RowTextCase> cases;
  for (UpdateKind kind : UPDATE_KINDS)
    cases.push_back({std::string("Updating") + UpdateKindName(kind), true,
                     [kind](StatusPanel& p, std::uint8_t s) { p.ShowUpdateKind(s, kind); }, texts::UpdatingText(kind)});
  cases.push_back({"KindWaiting", true, [](StatusPanel& p, std::uint8_t s) { p.ShowWaiting(s); }, texts::WAITING});
  cases.push_back({"KindComplete", true, [](StatusPanel& p, std::uint8_t s) { p.ShowComplete(s); }, texts::COMPLETE});
  // Failures are numbered, Failure0, Failure1 and so on, because the texts hold spaces and signs
  // that a test name may not have.
  int n = 0;
  for (const char* failure : texts::ROW_FAILURE_TEXTS)
    cases.push_back({"Failure" + std::to_string(n++), true,
                     [failure](StatusPanel& p, std::uint8_t s) { p.ShowFailure(s, failure); }, failure});
  struct Size {
    const char* name;
    std::uint32_t sent, total;
    const char* text;
  };
  // The counts grow up to 4294967295, the largest 32-bit value. Ten digits on both sides make the
  // longest size text there can be.
  for (const Size& z : {Size{"SizeSmall", 640, 1024, " 640 of 1024 Bytes"},
                        Size{"SizeSevenDigits", 2415808, 3000000, " 2415808 of 3000000 Bytes"},
                        Size{"SizeEightDigits", 24158080, 30000000, " 24158080 of 30000000 Bytes"},
                        Size{"SizeLargest", 4294967295u, 4294967295u, " 4294967295 of 4294967295 Bytes"}})
    cases.push_back(
        {z.name, false, [z](StatusPanel& p, std::uint8_t s) { p.ShowProgress(s, 100, z.sent, z.total); }, z.text});
  cases.push_back({"SizeWaiting", false, [](StatusPanel& p, std::uint8_t s) { p.ShowWaiting(s); }, texts::WAITING});
  cases.push_back({"SizeComplete", false, [](StatusPanel& p, std::uint8_t s) { p.ShowComplete(s); }, texts::COMPLETE});
  return cases;
}

class RowTextFitTest : public StatusPanelTest, public ::testing::WithParamInterface<RowTextCase> {};

// The smallest text size an operator reads without effort at a station.
constexpr int READABLE_PIXEL_SIZE = 8;

TEST_P(RowTextFitTest, EveryRowShowsTheTextWholeInsideItsColumnWithoutTouchingItsNeighbours) {
  const RowTextCase& c = GetParam();
  for (int i = 0; i < UNIT_SLOTS; ++i) sim.Plug(UnitName(i));
  window->OnDeviceChange();
  // All rows get the text at once, so the overlap checks below meet the worst case, in which the
  // neighbours are just as long.
  for (std::uint8_t slot = 0; slot < UNIT_SLOTS; ++slot) c.report(window->Station().Panel(), slot);
  window->Panel().ApplyReports();

  const res::DialogTemplate& t = res::MainDialogTemplate();
  const DialogUnits& du = window->Layout().Units();
  // Gives the place the template assigns to a control, in pixels. The label itself may have been
  // resized for a long text, so its own geometry cannot serve. An id missing from the template
  // gives an empty rectangle.
  const auto templatePlace = [&](int control) {
    for (int i = 0; i < t.controlCount; ++i)
      if (t.controls[i].id == control)
        return du.ToPixels(t.controls[i].x, t.controls[i].y, t.controls[i].w, t.controls[i].h);
    return QRect();
  };
  const QRect statusBox = window->Layout().Control(id::UsbStatusBox)->geometry();
  const QString text = QString::fromStdString(c.text);
  std::vector<QRect> shown;
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    SCOPED_TRACE("row " + std::to_string(slot + 1));
    const int control = c.kindColumn ? id::KindText[slot] : id::SizeText[slot];
    auto* label = window->Layout().ControlAs<QLabel>(control);
    ASSERT_EQ(label->text(), text);
    // Measured with the font the label draws with, the way it lays the text out.
    const QFontMetrics metrics(label->font());
    // The wrap flag has to be passed along: without it a wrapped text would be measured as one
    // long line and seem not to fit.
    const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRectF room = label->contentsRect();
    // The result lies inside the room as the alignment puts it, so the check below covers position
    // as well as size.
    const QRectF needed = QFontMetricsF(label->font()).boundingRect(room, flags, text);
    // Half a pixel for the fractional glyph box on the pixel grid, no more.
    EXPECT_TRUE(room.adjusted(-0.5, -0.5, 0.5, 0.5).contains(needed))
        << "needs " << needed.width() << " x " << needed.height() << ", has " << room.width() << " x " << room.height();
    // QFontInfo tells the size of the font really in use; QFont would tell what was asked for.
    EXPECT_GE(QFontInfo(label->font()).pixelSize(), READABLE_PIXEL_SIZE);
    // The label keeps its column and its row's middle.
    const QRect place = templatePlace(control);
    EXPECT_EQ(label->x(), place.x());
    EXPECT_EQ(label->width(), place.width());
    // Top and height may change for a wrapped text but the middle may not. One pixel is allowed
    // for halving odd and even heights.
    EXPECT_NEAR(label->geometry().center().y(), place.center().y(), 1);
    if (metrics.horizontalAdvance(text) <= place.width() && label->font() == window->Layout().Font()) {
      EXPECT_EQ(label->geometry(), place) << "a text that fits keeps the template's place";
    }
    const QRect frame = label->geometry();
    // The box is narrowed by 2 pixels at the sides and bottom for its frame, and by one line of
    // text at the top for its title.
    EXPECT_TRUE(statusBox.adjusted(2, QFontMetrics(window->font()).height(), -2, -2).contains(frame));
    // A label made taller could reach into another row, so it is held against the bars and the
    // other column of every row, not just its own.
    for (int other = 0; other < UNIT_SLOTS; ++other) {
      EXPECT_FALSE(frame.intersects(window->Layout().Control(id::ProgressBar[other])->geometry()));
      EXPECT_FALSE(frame.intersects(
          window->Layout().Control(c.kindColumn ? id::SizeText[other] : id::KindText[other])->geometry()));
    }
    // Each row is compared with those before it, row 3 with rows 1 and 2, so every pair in the
    // column is met once.
    for (const QRect& earlier : shown) EXPECT_FALSE(frame.intersects(earlier)) << "overlaps the row above";
    shown.push_back(frame);
  }
}

TEST_F(StatusPanelTest, TextsThatFitShowInTheTemplatesFontAndPlaceAgainAfterALongOne) {
  sim.Plug(UnitName(0));
  window->OnDeviceChange();
  auto* kind = window->Layout().ControlAs<QLabel>(id::KindText[0]);
  auto* size = window->Layout().ControlAs<QLabel>(id::SizeText[0]);
  const QRect kindPlace = kind->geometry(), sizePlace = size->geometry();
  StatusPanel& panel = window->Station().Panel();
  panel.ShowProgress(0, 100, 4294967295u, 4294967295u);
  panel.ShowFailure(0, texts::UNIT_IN_USE);
  window->Panel().ApplyReports();
  // Both long texts must have changed the font first; otherwise the equal fonts below would hold
  // without anything being restored.
  EXPECT_NE(kind->font(), window->Layout().Font());
  EXPECT_NE(size->font(), window->Layout().Font());
  panel.ShowProgress(0, 1, 64, 6400);
  // Complete is written to both columns, so the size label ends on a short text too.
  panel.ShowComplete(0);
  window->Panel().ApplyReports();
  EXPECT_EQ(kind->font(), window->Layout().Font());
  EXPECT_EQ(size->font(), window->Layout().Font());
  // The wrap setting is separate from the font and could stay on unseen behind a text this short.
  EXPECT_FALSE(kind->wordWrap());
  EXPECT_EQ(kind->geometry(), kindPlace);
  EXPECT_EQ(size->geometry(), sizePlace);
}

INSTANTIATE_TEST_SUITE_P(AllRowTexts, RowTextFitTest, ::testing::ValuesIn(RowTextCases()),
                         [](const ::testing::TestParamInfo<RowTextCase>& tested) { return tested.param.name; });

}  // namespace
