// A batch of the Win32 window on the units that the Linux simulator plays
// beside Wine (tests/support/windows/ServedUnits.h), reached through a Z:
// device root. The operator picks the model, ticks DB, types its path and
// presses Batch Update; every worker's box is answered as it opens.
// Before <windows.h>, whose macros the platform layer's own names would meet.
#include "engine/DownloadStation.h"
#include "engine/StationTexts.h"
#include "platform/DeviceRoot.h"
#include "records/BatchRecorder.h"
#include "records/SqliteStore.h"
#include "res/ControlIds.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/windows/DialogDriver.h"
#include "tests/support/windows/ServedUnits.h"
#include "ui/win32/CPlenwickDlg.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace id = res::id;
using testsupport::DialogDriver;
using testsupport::WaitUntil;

namespace {

class NoFileChooser final : public FileChooser {
 public:
  std::string ChooseExistingFile(HWND, const char*) override { return {}; }
  bool Confirm(HWND, const char*, const char*) override { return true; }
};

// The tip of a row's label: which unit the row is.
std::string TipOf(HWND dialog, int slot) {
  // The window's one tooltip control is owned by it.
  HWND tips = nullptr;
  for (HWND w = ::FindWindowExA(nullptr, nullptr, TOOLTIPS_CLASSA, nullptr); w != nullptr && tips == nullptr;
       w = ::FindWindowExA(nullptr, w, TOOLTIPS_CLASSA, nullptr))
    if (::GetWindow(w, GW_OWNER) == dialog) tips = w;
  if (tips == nullptr) return "no tooltip control";
  // The wide form: the narrow one cuts a tip at 80 characters.
  wchar_t text[512] = {};
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = dialog;
  tool.uId = static_cast<UINT_PTR>(slot);
  tool.lpszText = text;
  ::SendMessageW(tips, TTM_GETTEXTW, std::size(text), reinterpret_cast<LPARAM>(&tool));
  char narrow[1024] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

// The colour at the middle of a row's lamp, as the window drew it.
COLORREF LampMiddle(HWND dialog, int slot) {
  const HWND lamp = ::GetDlgItem(dialog, id::LampPlaceholder[slot]);
  ::RedrawWindow(lamp, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RECT r;
  ::GetClientRect(lamp, &r);
  const HDC dc = ::GetDC(lamp);
  const COLORREF colour = ::GetPixel(dc, 11, std::min<LONG>(11, r.bottom - 1));
  ::ReleaseDC(lamp, dc);
  return colour;
}

// Every unit that answers gets exactly its bytes, but a FIFO reached under
// Wine cannot tell when its reader has taken the last block, so the drain
// fails and no row may read Complete.
TEST(Win32BatchTest, TheWindowServesEachUnitAsItAnswersAndEachBoxNamesItsRow) {
  ASSERT_NO_FATAL_FAILURE(testsupport::UseServedUnits());
  constexpr int UNITS = testsupport::SERVED_UNITS;

  testsupport::ScratchDir scratch;
  const auto db = testsupport::PatternBytes(64 * 40 + 17, 3);
  const std::string dbPath = scratch.WriteFile("db.tbn", db);
  testsupport::VirtualClock clock;
  NoFileChooser chooser;
  records::SqliteStore store;
  ASSERT_TRUE(store.Open(scratch.File("records.sqlite"))) << store.LastError();
  records::BatchRecorder recorder(store);
  CPlenwickDlg window(clock, chooser, &recorder);
  // Each box's caption and text, as the operator read them.
  std::vector<std::pair<std::string, std::string>> boxes;
  std::string kindTexts[UNIT_SLOTS], sizeTexts[UNIT_SLOTS];
  int bars[UNIT_SLOTS] = {};

  DialogDriver::Run(
      [&] { window.DoModal(); }, [&] { return window.Window(); },
      [&](HWND dialog) {
        EXPECT_EQ(window.Station().ConnectedUnitCount(), UNITS);
        for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
          // Green lamps for the units present, grey ones for the rest.
          const COLORREF c = LampMiddle(dialog, slot);
          SCOPED_TRACE("lamp " + std::to_string(slot));
          if (slot < UNITS) {
            EXPECT_GT(GetGValue(c), 2 * GetRValue(c));
          } else {
            EXPECT_NEAR(GetGValue(c), GetRValue(c), 16);
            EXPECT_NEAR(GetBValue(c), GetRValue(c), 16);
          }
        }
        // Each row's tip names its unit; a folder unit has no serial number.
        const std::string classFolder = platform::ClassFolder(UNIT_INTERFACE_GUID);
        for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
          const std::string unit = classFolder + "\\unit-0" + std::to_string(slot);
          EXPECT_EQ(TipOf(dialog, slot), slot < UNITS ? unit + "\nSerial number: none" : "") << slot;
        }
        DialogDriver::Click(::GetDlgItem(dialog, id::ModelKtB2));
        DialogDriver::Click(::GetDlgItem(dialog, id::DbUpdateBox));
        ASSERT_TRUE(WaitUntil([&] { return ::IsDlgButtonChecked(dialog, id::DbUpdateBox) == BST_CHECKED; }));
        ::SetDlgItemTextA(dialog, id::DbPath, dbPath.c_str());
        DialogDriver::Click(::GetDlgItem(dialog, id::BatchUpdate));
        ASSERT_TRUE(WaitUntil([&] { return window.Station().BatchRunning(); }));
        std::set<HWND> answered;
        // The batch ends once every box is answered and the window is told.
        ASSERT_TRUE(WaitUntil(
            [&] {
              for (HWND box : DialogDriver::OpenBoxes(dialog)) {
                if (answered.contains(box)) continue;
                answered.insert(box);
                boxes.emplace_back(DialogDriver::Text(box), DialogDriver::BoxText(box));
                DialogDriver::Answer(box, IDOK);
              }
              return !window.Station().BatchRunning() && ::IsWindowEnabled(::GetDlgItem(dialog, id::BatchUpdate));
            },
            60000));
        // The rows show the board's last state at the next refresh.
        ::Sleep(10 * StatusRows::REFRESH_INTERVAL_MS);
        for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
          kindTexts[slot] = DialogDriver::Text(::GetDlgItem(dialog, id::KindText[slot]));
          sizeTexts[slot] = DialogDriver::Text(::GetDlgItem(dialog, id::SizeText[slot]));
          bars[slot] = static_cast<int>(::SendMessageA(::GetDlgItem(dialog, id::ProgressBar[slot]), PBM_GETPOS, 0, 0));
        }
      });

  const auto countOf = [&](const std::string& caption, const char* text) {
    int n = 0;
    for (const auto& [c, t] : boxes) n += c == caption && t == text ? 1 : 0;
    return n;
  };
  std::size_t boxesExpected = 0;
  const auto expected = testsupport::ExpectedFileBytes(UpdateKind::DB, db);
  // Each unit's record says what its row says, and what it was sent.
  const auto history = store.History("");
  ASSERT_TRUE(history.has_value()) << store.LastError();
  ASSERT_EQ(history->size(), static_cast<std::size_t>(UNITS));
  for (int slot = 0; slot < UNITS; ++slot) {
    SCOPED_TRACE("unit " + std::to_string(slot));
    const testsupport::ServedUnitOutcome& e = testsupport::SERVED_UNIT_OUTCOMES[slot];
    const std::string row = texts::RowName(static_cast<std::uint8_t>(slot));
    const auto record = std::find_if(history->begin(), history->end(), [&](const auto& r) { return r.row == row; });
    ASSERT_NE(record, history->end());
    EXPECT_EQ(record->state, records::STATE_FINISHED);
    EXPECT_EQ(record->resetMode, e.resetMode);
    EXPECT_EQ(record->result, e.row);
    // Every unit that answered the probe was sent the file, whole or not.
    const bool answered = std::string(e.row) != texts::NO_ANSWER;
    ASSERT_EQ(record->files.size(), answered ? 1u : 0u);
    if (answered) {
      EXPECT_EQ(record->files[0].result, e.row);
    }
    const std::string caption =
        CPlenwickDlg::ApplicationTitle() + " - " + texts::RowName(static_cast<std::uint8_t>(slot));
    EXPECT_EQ(countOf(caption, texts::UNIT_IN_RESET_MODE), e.resetMode ? 1 : 0);
    EXPECT_EQ(countOf(caption, e.row), e.told ? 1 : 0);
    boxesExpected += (e.resetMode ? 1 : 0) + (e.told ? 1 : 0);
    EXPECT_EQ(kindTexts[slot], e.row);
    EXPECT_NE(kindTexts[slot], texts::COMPLETE);
    EXPECT_NE(sizeTexts[slot], texts::COMPLETE);
    const std::string unit = testsupport::ServedUnitRecords(slot);
    const std::string file = unit + "\\00-DB.bin";
    if (e.getsFile) {
      EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(file); })) << file;
      EXPECT_EQ(testsupport::ReadBytes(file), expected);
      // The bar went with the blocks the unit took.
      EXPECT_GT(bars[slot], 0);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    EXPECT_TRUE(testsupport::ReadBytes(unit + "\\violations.txt").empty());
  }
  EXPECT_EQ(boxes.size(), boxesExpected);
  for (int slot = UNITS; slot < UNIT_SLOTS; ++slot) {
    EXPECT_EQ(kindTexts[slot], ".");
    EXPECT_EQ(sizeTexts[slot], "/");
    EXPECT_EQ(bars[slot], 0);
  }
}

bool IsGreen(COLORREF c) { return GetGValue(c) > 2 * GetRValue(c); }

// Units coming and going light and darken their lamps while the window waits,
// with no Batch Update: the window hears the device root change.
TEST(Win32BatchTest, AUnitFolderMadeAndRemovedLightsAndDarkensItsLampAtOnce) {
  ASSERT_NO_FATAL_FAILURE(testsupport::UseServedUnits());
  const int present = testsupport::PresentServedUnits();
  ASSERT_LT(present, UNIT_SLOTS);
  const std::string plugged = platform::ClassFolder(UNIT_INTERFACE_GUID) + "\\unit-09";
  testsupport::VirtualClock clock;
  NoFileChooser chooser;
  CPlenwickDlg window(clock, chooser);
  DialogDriver::Run([&] { window.DoModal(); }, [&] { return window.Window(); },
                    [&](HWND dialog) {
                      EXPECT_FALSE(IsGreen(LampMiddle(dialog, present)));
                      std::filesystem::create_directory(plugged);
                      EXPECT_TRUE(WaitUntil([&] { return IsGreen(LampMiddle(dialog, present)); }, 5000));
                      std::filesystem::remove(plugged);
                      EXPECT_TRUE(WaitUntil([&] { return !IsGreen(LampMiddle(dialog, present)); }, 5000));
                    });
  std::filesystem::remove(plugged);
}

}  // namespace
