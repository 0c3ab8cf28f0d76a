// The Win32 window as the dialog manager builds it from the main template,
// operated in-process by messages, as the operator's keys and clicks arrive.
// Before <windows.h>, whose macros the platform layer's own names would meet.
#include "engine/DownloadStation.h"
#include "engine/StationTexts.h"
#include "engine/UnitBatch.h"
#include "platform/DeviceRoot.h"
#include "platform/UnitSource.h"
#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "res/StringTable.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/windows/DialogDriver.h"
#include "ui/win32/CPlenwickDlg.h"
#include "ui/win32/OpenFileChooser.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace id = res::id;
using testsupport::DialogDriver;
using testsupport::WaitUntil;

namespace {

// A clock whose pauses last until the test lets them go: a batch of two
// units stays running while its starter waits to start the second.
class HeldClock final : public platform::Clock {
 public:
  void Sleep(std::uint32_t) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return free_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    free_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool free_ = false;
};

// Answers each choice with the next queued path ("" once none is left, as a
// cancel does) and keeps the filter it was asked with.
class QueuedFileChooser final : public FileChooser {
 public:
  std::string ChooseExistingFile(HWND, const char* filter) override {
    std::lock_guard lock(mutex_);
    filters_.emplace_back(filter);
    if (answers_.empty()) return {};
    std::string answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  bool Confirm(HWND, const char*, const char*) override { return true; }
  void Queue(const std::string& path) {
    std::lock_guard lock(mutex_);
    answers_.push_back(path);
  }
  std::vector<std::string> Filters() const {
    std::lock_guard lock(mutex_);
    return filters_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> answers_;
  std::vector<std::string> filters_;
};

// What the dialog manager makes of each control kind: its window class and button type.
struct KindOfControl {
  const char* className;
  LONG buttonType;  // -1: not a button
};

KindOfControl Expected(res::ControlKind kind) {
  switch (kind) {
    case res::ControlKind::GroupBox: return {"Button", BS_GROUPBOX};
    case res::ControlKind::AutoRadioButton: return {"Button", BS_AUTORADIOBUTTON};
    case res::ControlKind::AutoCheckBox: return {"Button", BS_AUTOCHECKBOX};
    case res::ControlKind::PushButton: return {"Button", BS_PUSHBUTTON};
    case res::ControlKind::DefPushButton: return {"Button", BS_DEFPUSHBUTTON};
    case res::ControlKind::Edit: return {"Edit", -1};
    case res::ControlKind::StaticText:
    case res::ControlKind::StaticPicture:
    case res::ControlKind::StaticIcon: return {"Static", -1};
    case res::ControlKind::ProgressBar: return {"msctls_progress32", -1};
  }
  return {"", -1};
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

// A control's place in the dialog's client area, in pixels.
RECT PlaceOf(HWND dialog, HWND control) {
  RECT r;
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

POINT MiddleOf(HWND window) {
  RECT r;
  ::GetWindowRect(window, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Whether `box` sits over the middle of `owner`, to a pixel or two of rounding.
::testing::AssertionResult CentredOver(HWND box, HWND owner) {
  const POINT a = MiddleOf(box), b = MiddleOf(owner);
  if (std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "middle at " << a.x << "," << a.y << ", the owner's at " << b.x << "," << b.y;
}

// Off the screen's middle, where a box centred on the screen would not be over it.
void MoveOffTheScreensMiddle(HWND window) {
  ::SetWindowPos(window, nullptr, 20, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The columns of a window's pixels, as the screen shows it, that differ from
// the button face anywhere between its top and bottom edges: its caption's
// first and last column; {-1, -1} when nothing is drawn.
std::pair<int, int> InkColumns(HWND window) {
  RECT client;
  ::GetClientRect(window, &client);
  const HDC screen = ::GetDC(window);
  const HDC memory = ::CreateCompatibleDC(screen);
  const HBITMAP copy = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
  const HGDIOBJ before = ::SelectObject(memory, copy);
  ::BitBlt(memory, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
  const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  const int edge = 2 * ::GetSystemMetrics(SM_CYEDGE);
  std::pair<int, int> ink = {-1, -1};
  // The frame runs round the edge; only the inside counts.
  for (int x = edge; x < client.right - edge; ++x)
    for (int y = edge; y < client.bottom - edge; ++y) {
      if (::GetPixel(memory, x, y) == face) continue;
      if (ink.first < 0) ink.first = x;
      ink.second = x;
      break;
    }
  ::SelectObject(memory, before);
  ::DeleteObject(copy);
  ::DeleteDC(memory);
  ::ReleaseDC(window, screen);
  return ink;
}

HWND FocusOf(HWND dialog) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info);
  return info.hwndFocus;
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UnitSource source;
    std::string error;
    ASSERT_TRUE(platform::UnitSource::Parse("folder:" + scratch.File("devices"), source, error)) << error;
    platform::UseUnitSource(source);
  }

  INT_PTR RunWindow(platform::Clock& pauses, const std::function<void(HWND)>& drive) {
    CPlenwickDlg window(pauses, chooser);
    INT_PTR result = 0;
    DialogDriver::Run([&] { result = window.DoModal(); }, [&] { return window.Window(); },
                      [&](HWND dialog) {
                        station = &window.Station();
                        drive(dialog);
                      });
    return result;
  }

  testsupport::ScratchDir scratch;
  QueuedFileChooser chooser;
  HeldClock clock;
  DownloadStation* station = nullptr;
};

TEST_F(Win32WindowTest, EveryControlIsTheTemplatesAtItsPlaceWithItsNumberStylesAndCaption) {
  const res::DialogTemplate& t = res::MainDialogTemplate();
  RunWindow(clock, [&](HWND dialog) {
    EXPECT_EQ(DialogDriver::Text(dialog), t.caption);
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT))
      children.push_back(child);
    // Created in template order, so the stacking order is the template's.
    ASSERT_EQ(children.size(), static_cast<std::size_t>(t.controlCount));
    for (int i = 0; i < t.controlCount; ++i) {
      const res::ControlTemplate& c = t.controls[i];
      SCOPED_TRACE("control " + std::to_string(i) + " (" + std::to_string(c.id) + ")");
      const HWND control = children[static_cast<std::size_t>(i)];
      EXPECT_EQ(::GetDlgCtrlID(control), c.id == res::NO_ID ? -1 : c.id);
      if (c.id != res::NO_ID) {
        EXPECT_EQ(::GetDlgItem(dialog, c.id), control);
      }
      const KindOfControl kind = Expected(c.kind);
      EXPECT_EQ(ClassOf(control), kind.className);
      const LONG style = ::GetWindowLongA(control, GWL_STYLE);
      if (kind.buttonType >= 0) {
        EXPECT_EQ(style & BS_TYPEMASK, kind.buttonType);
      }
      EXPECT_EQ((style & WS_VISIBLE) != 0, (c.flags & res::Hidden) == 0);
      EXPECT_EQ((style & WS_DISABLED) != 0, (c.flags & res::Disabled) != 0);
      EXPECT_EQ((style & WS_TABSTOP) != 0, (c.flags & res::TabStop) != 0);
      EXPECT_EQ((style & WS_GROUP) != 0, (c.flags & res::Group) != 0);
      // A bordered control of a dialog gets a sunken edge in place of the
      // flat line; a progress bar takes both off and draws its own frame.
      const LONG exStyle = ::GetWindowLongA(control, GWL_EXSTYLE);
      const bool edged = (style & WS_BORDER) != 0 || (exStyle & WS_EX_CLIENTEDGE) != 0;
      if (c.kind != res::ControlKind::ProgressBar) {
        EXPECT_EQ(edged, (c.flags & res::Border) != 0);
      }
      if (c.kind == res::ControlKind::StaticText) {
        EXPECT_EQ(style & SS_TYPEMASK, (c.flags & res::AlignCenter) != 0 ? SS_CENTER : SS_LEFT);
      }
      if (c.kind != res::ControlKind::StaticIcon) {
        EXPECT_EQ(DialogDriver::Text(control), c.caption);
      }

      // The dialog manager turns the corner and the size from dialog units into pixels each.
      RECT corner = {c.x, c.y, 0, 0}, size = {0, 0, c.w, c.h};
      ::MapDialogRect(dialog, &corner);
      ::MapDialogRect(dialog, &size);
      const RECT place = PlaceOf(dialog, control);
      EXPECT_EQ(place.left, corner.left);
      EXPECT_EQ(place.top, corner.top);
      if (c.kind != res::ControlKind::StaticIcon) {  // an icon control takes its icon's size
        EXPECT_EQ(place.right - place.left, size.right);
        EXPECT_EQ(place.bottom - place.top, size.bottom);
      }
      // No push button is the default: Enter off a button is the dialog's own.
      if (ClassOf(control) == "Button") {
        EXPECT_NE(style & BS_TYPEMASK, BS_DEFPUSHBUTTON);
      }
    }
  });
}

TEST_F(Win32WindowTest, TabVisitsTheTemplatesTabStopsInOrderFromTheDbPath) {
  const res::DialogTemplate& t = res::MainDialogTemplate();
  RunWindow(clock, [&](HWND dialog) {
    EXPECT_EQ(FocusOf(dialog), ::GetDlgItem(dialog, id::DbPath));
    std::vector<int> expected;
    for (int i = 0; i < t.controlCount; ++i) {
      const res::ControlTemplate& c = t.controls[i];
      if ((c.flags & res::TabStop) != 0 && (c.flags & (res::Hidden | res::Disabled)) == 0) expected.push_back(c.id);
    }
    ASSERT_EQ(expected,
              (std::vector<int>{id::DbPath, id::BatchUpdate, id::VoicePath, id::ImagePath, id::DemoPath, id::FwPath}));
    std::vector<int> visited;
    HWND at = ::GetDlgItem(dialog, id::DbPath);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      visited.push_back(::GetDlgCtrlID(at));
      at = ::GetNextDlgTabItem(dialog, at, FALSE);
    }
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(at, ::GetDlgItem(dialog, id::DbPath));  // and round again

    // A model offering DB enables its box and FILE SELECT; both become tab stops.
    DialogDriver::Click(::GetDlgItem(dialog, id::ModelKtB2));
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(::GetDlgItem(dialog, id::DbUpdateBox)); }));
    ASSERT_EQ(FocusOf(dialog), ::GetDlgItem(dialog, id::ModelKtB2));
    // The arrow keys on the radio check no model out of view. (Posted
    // messages come in order: once the box is ticked, the keys were taken.)
    for (const WPARAM key : {VK_DOWN, VK_RIGHT, VK_UP, VK_LEFT})
      ::PostMessageA(::GetDlgItem(dialog, id::ModelKtB2), WM_KEYDOWN, key, 0);
    DialogDriver::Click(::GetDlgItem(dialog, id::DbUpdateBox));
    ASSERT_TRUE(WaitUntil([&] { return ::IsDlgButtonChecked(dialog, id::DbUpdateBox) == BST_CHECKED; }));
    for (int radio : id::ModelRadio) {
      EXPECT_EQ(::IsDlgButtonChecked(dialog, radio), radio == id::ModelKtB2 ? BST_CHECKED : BST_UNCHECKED) << radio;
    }
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(dialog, id::DbFileSelect)));
    EXPECT_EQ(::GetNextDlgTabItem(dialog, ::GetDlgItem(dialog, id::DbUpdateBox), FALSE),
              ::GetDlgItem(dialog, id::DbPath));
    EXPECT_EQ(::GetNextDlgTabItem(dialog, ::GetDlgItem(dialog, id::DbPath), FALSE),
              ::GetDlgItem(dialog, id::DbFileSelect));
    // KT-B2 leaves IMAGE and DEMO off and VOICE and FW on.
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(dialog, id::VoiceUpdateBox)));
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(dialog, id::FwUpdateBox)));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, id::ImageUpdateBox)));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, id::DemoUpdateBox)));
  });
}

TEST_F(Win32WindowTest, EnterInAnEditEndsTheProgramAndEscapeToo) {
  for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) {
    const INT_PTR result = RunWindow(clock, [&](HWND dialog) {
      ::PostMessageA(::GetDlgItem(dialog, id::DbPath), WM_KEYDOWN, key, 0);
      EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(dialog); }));
    });
    EXPECT_EQ(result, key == VK_RETURN ? IDOK : IDCANCEL);
  }
}

TEST_F(Win32WindowTest, EnterOnBatchUpdatePressesItAndItsBoxTellsThatNoUnitIsConnected) {
  RunWindow(clock, [&](HWND dialog) {
    const HWND button = ::GetDlgItem(dialog, id::BatchUpdate);
    ::PostMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(dialog) == button; }));
    ::PostMessageA(button, WM_KEYDOWN, VK_RETURN, 0);
    const HWND box = DialogDriver::WaitForBox(dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(DialogDriver::Text(box), CPlenwickDlg::ApplicationTitle());
    EXPECT_EQ(DialogDriver::BoxText(box), texts::DEVICE_NOT_CONNECTED);  // UTF-8 kept, Korean included
    EXPECT_TRUE(::IsWindow(dialog));
    DialogDriver::Answer(box, IDOK);
    EXPECT_TRUE(WaitUntil([&] { return DialogDriver::OpenBoxes(dialog).empty(); }));
  });
}

TEST_F(Win32WindowTest, TheSystemMenuOpensTheAboutBoxFromItsTemplate) {
  RunWindow(clock, [&](HWND dialog) {
    MoveOffTheScreensMiddle(dialog);
    char item[64] = {};
    ASSERT_GT(::GetMenuStringA(::GetSystemMenu(dialog, FALSE), StationController::ABOUT_COMMAND, item, sizeof item,
                               MF_BYCOMMAND),
              0);
    EXPECT_STREQ(item, res::LoadResString(res::IDS_ABOUTBOX));
    ::PostMessageA(dialog, WM_SYSCOMMAND, StationController::ABOUT_COMMAND, 0);
    const HWND about = DialogDriver::WaitForBox(dialog);
    ASSERT_NE(about, nullptr);
    const res::DialogTemplate& t = res::AboutDialogTemplate();
    EXPECT_EQ(DialogDriver::Text(about), t.caption);
    EXPECT_TRUE(CentredOver(about, dialog));
    EXPECT_EQ(DialogDriver::Text(::GetDlgItem(about, id::Ok)), "OK");
    EXPECT_EQ(::GetWindowLongA(::GetDlgItem(about, id::Ok), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    // The icon control shows the application's icon.
    const HWND icon = ::GetWindow(about, GW_CHILD);
    EXPECT_NE(::SendMessageA(icon, STM_GETICON, 0, 0), 0);
    EXPECT_EQ(DialogDriver::Text(::GetWindow(icon, GW_HWNDNEXT)), "Plenwick Version 1.0");
    ::PostMessageA(::GetDlgItem(about, id::Ok), WM_KEYDOWN, VK_RETURN, 0);  // OK is the default
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(about); }));
    EXPECT_TRUE(::IsWindow(dialog));
  });
}

TEST_F(Win32WindowTest, FileSelectAsksWithTheKindsFilterAndShowsTheChosenFile) {
  RunWindow(clock, [&](HWND dialog) {
    DialogDriver::Click(::GetDlgItem(dialog, id::ModelKtD5));  // offers every kind
    DialogDriver::Click(::GetDlgItem(dialog, id::FwUpdateBox));
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(::GetDlgItem(dialog, id::FwFileSelect)); }));
    chooser.Queue("C:\\files\\fw.bin");
    DialogDriver::Click(::GetDlgItem(dialog, id::FwFileSelect));
    ASSERT_TRUE(WaitUntil([&] { return DialogDriver::Text(::GetDlgItem(dialog, id::FwPath)) == "C:\\files\\fw.bin"; }));
    EXPECT_EQ(chooser.Filters(), std::vector<std::string>{"Fw File(*.bin) |*.bin"});
    // Cancelled, the choice empties the kind's path.
    DialogDriver::Click(::GetDlgItem(dialog, id::FwFileSelect));
    EXPECT_TRUE(WaitUntil([&] { return DialogDriver::Text(::GetDlgItem(dialog, id::FwPath)).empty(); }));
    EXPECT_EQ(chooser.Filters().size(), 2u);
  });
}

// A modal dialog frame with its system menu and close box, as the template
// has it: no minimise or maximise box, and none of their commands on offer.
TEST_F(Win32WindowTest, TheWindowHasTheTemplatesCaptionButtonsOnly) {
  RunWindow(clock, [&](HWND dialog) {
    const LONG style = ::GetWindowLongA(dialog, GWL_STYLE);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
    // The system menu as the operator opens it: its items are set as it opens.
    const HMENU menu = ::GetSystemMenu(dialog, FALSE);
    ::PostMessageA(dialog, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    ASSERT_TRUE(WaitUntil([&] { return ::FindWindowA("#32768", nullptr) != nullptr; }));
    for (const UINT command : {SC_MINIMIZE, SC_MAXIMIZE, SC_SIZE, SC_RESTORE}) {
      const UINT state = ::GetMenuState(menu, command, MF_BYCOMMAND);
      EXPECT_TRUE(state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED)) != 0)
          << std::hex << command << " offered";
    }
    EXPECT_EQ(::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED), 0u);
    ::PostMessageA(dialog, WM_CANCELMODE, 0, 0);
    EXPECT_TRUE(WaitUntil([&] {
      return ::FindWindowA("#32768", nullptr) == nullptr || !::IsWindowVisible(::FindWindowA("#32768", nullptr));
    }));
  });
}

// Every FILE SELECT caption whole inside its button, about its middle.
TEST_F(Win32WindowTest, FileSelectCaptionsShowWholeAboutTheMiddleOfTheirButtons) {
  RunWindow(clock, [&](HWND dialog) {
    // Enabled and disabled captions are drawn differently; both are checked.
    DialogDriver::Click(::GetDlgItem(dialog, id::ModelKtD5));
    DialogDriver::Click(::GetDlgItem(dialog, id::VoiceUpdateBox));
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(::GetDlgItem(dialog, id::VoiceFileSelect)); }));
    for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
      const HWND button = ::GetDlgItem(dialog, id::FileSelect[k]);
      SCOPED_TRACE(DialogDriver::Text(button));
      ::RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      RECT client;
      ::GetClientRect(button, &client);
      // Measured in the button's own font.
      const std::string caption = DialogDriver::Text(button);
      const HDC dc = ::GetDC(button);
      const HGDIOBJ before = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(button, WM_GETFONT, 0, 0)));
      SIZE extent{};
      ::GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
      TEXTMETRICA metrics{};
      ::GetTextMetricsA(dc, &metrics);
      ::SelectObject(dc, before);
      ::ReleaseDC(button, dc);
      EXPECT_LE(extent.cx, client.right - 8);
      EXPECT_GE(metrics.tmHeight - metrics.tmInternalLeading, 8) << "too small to read";
      // As the screen shows it.
      std::pair<int, int> ink;
      ASSERT_TRUE(WaitUntil([&] { return (ink = InkColumns(button)).first >= 0; }));
      const int left = ink.first, right = client.right - 1 - ink.second;
      EXPECT_GE(left, 4);
      EXPECT_GE(right, 4);
      EXPECT_LE(std::abs(left - right), 2) << "left " << left << ", right " << right;
    }
  });
}

// The operator's Open dialog opens over the middle of the window that asks.
TEST(OpenFileChooserTest, TheOpenDialogOpensOverTheMiddleOfItsOwner) {
  OpenFileChooser chooser;
  std::atomic<HWND> owner{nullptr};
  std::string chosen = "not asked";
  DialogDriver::Run(
      [&] {
        owner = ::CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 20, 10, 700, 500, nullptr,
                                  nullptr, ::GetModuleHandleA(nullptr), nullptr);
        chosen = chooser.ChooseExistingFile(owner.load(), "DB File(*.tbn) |*.tbn");
        ::DestroyWindow(owner.exchange(nullptr));
      },
      [&] { return owner.load(); },
      [&](HWND window) {
        const HWND box = DialogDriver::WaitForBox(window);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return CentredOver(box, window); })) << CentredOver(box, window).message();
        DialogDriver::Answer(box, IDCANCEL);
        EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(box); }));
      });
  EXPECT_EQ(chosen, "");
}

// The longest texts a row shows, whole inside their labels in a readable
// size, each label in its column about its row's middle, none touching
// another row's texts or bars.
TEST_F(Win32WindowTest, TheLongestRowTextsShowWholeInTheirColumnsWithoutTouchingTheirNeighbours) {
  const res::DialogTemplate& t = res::MainDialogTemplate();
  RunWindow(clock, [&](HWND dialog) {
    for (std::uint8_t slot = 0; slot < UNIT_SLOTS; ++slot) {
      station->Panel().ShowProgress(slot, 100, 4294967295u, 4294967295u);
      station->Panel().ShowFailure(slot, texts::UNIT_IN_USE);
    }
    const std::pair<const int*, std::string> columns[] = {{id::KindText, texts::UNIT_IN_USE},
                                                          {id::SizeText, " 4294967295 of 4294967295 Bytes"}};
    std::vector<RECT> shown;
    for (const auto& [column, text] : columns) {
      ASSERT_TRUE(WaitUntil([&, column = column, text = text] {
        return DialogDriver::Text(::GetDlgItem(dialog, column[UNIT_SLOTS - 1])) == text;
      }));
      for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
        SCOPED_TRACE("control " + std::to_string(column[slot]));
        const HWND label = ::GetDlgItem(dialog, column[slot]);
        EXPECT_EQ(DialogDriver::Text(label), text);
        // Measured with the label's own font, the way a centred static lays it out.
        const auto font = reinterpret_cast<HFONT>(::SendMessageA(label, WM_GETFONT, 0, 0));
        RECT client;
        ::GetClientRect(label, &client);
        RECT needed = client;
        const HDC dc = ::GetDC(label);
        const HGDIOBJ before = ::SelectObject(dc, font);
        ::DrawTextA(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
        TEXTMETRICA metrics{};
        ::GetTextMetricsA(dc, &metrics);
        ::SelectObject(dc, before);
        ::ReleaseDC(label, dc);
        EXPECT_LE(needed.right - needed.left, client.right) << "too wide";
        EXPECT_LE(needed.bottom - needed.top, client.bottom) << "too tall";
        EXPECT_GE(metrics.tmHeight - metrics.tmInternalLeading, 8) << "too small to read";
        // The label keeps its column and its row's middle.
        const res::ControlTemplate* c = nullptr;
        for (int i = 0; i < t.controlCount; ++i)
          if (t.controls[i].id == column[slot]) c = &t.controls[i];
        ASSERT_NE(c, nullptr);
        RECT place = {c->x, c->y, c->x + c->w, c->y + c->h};
        ::MapDialogRect(dialog, &place);
        const RECT frame = PlaceOf(dialog, label);
        EXPECT_EQ(frame.left, place.left);
        EXPECT_NEAR(frame.right, place.right, 1);
        EXPECT_NEAR(frame.top + frame.bottom, place.top + place.bottom, 2);
        RECT overlap;
        for (int other = 0; other < UNIT_SLOTS; ++other) {
          const RECT bar = PlaceOf(dialog, ::GetDlgItem(dialog, id::ProgressBar[other]));
          EXPECT_FALSE(::IntersectRect(&overlap, &frame, &bar)) << "over the bar of row " << other + 1;
        }
        for (const RECT& earlier : shown) EXPECT_FALSE(::IntersectRect(&overlap, &frame, &earlier));
        shown.push_back(frame);
      }
    }
  });
}

class Win32CloseTest : public Win32WindowTest {
 protected:
  // Two units, a model, a DB file: a batch that runs while the clock is held.
  void StartBatch(HWND dialog) {
    for (const char* unit : {"unit-00", "unit-01"})
      std::filesystem::create_directories(scratch.File("devices") + "\\{8E120C45-4968-4188-BA19-9A82361C8FA8}\\" +
                                          unit);
    ::PostMessageA(dialog, WM_DEVICECHANGE, 0, 0);
    DialogDriver::Click(::GetDlgItem(dialog, id::ModelKtB2));
    DialogDriver::Click(::GetDlgItem(dialog, id::DbUpdateBox));
    ASSERT_TRUE(WaitUntil([&] { return ::IsDlgButtonChecked(dialog, id::DbUpdateBox) == BST_CHECKED; }));
    ::SetDlgItemTextA(dialog, id::DbPath, scratch.WriteFile("db.tbn", std::vector<std::uint8_t>(640, 7)).c_str());
    DialogDriver::Click(::GetDlgItem(dialog, id::BatchUpdate));
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowEnabled(::GetDlgItem(dialog, id::BatchUpdate)); }));
    ASSERT_TRUE(station->BatchRunning());
  }

  // Closes the window and answers its question: No with Enter, which must
  // press No, Yes with its button. The boxes of the first unit's failure,
  // which may be open too, are left alone.
  void CloseAnswering(HWND dialog, int answer) {
    const std::set<HWND> before = DialogDriver::OpenBoxes(dialog);
    ::PostMessageA(dialog, WM_CLOSE, 0, 0);
    HWND question = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      for (HWND box : DialogDriver::OpenBoxes(dialog))
        if (!before.contains(box) && DialogDriver::BoxText(box) == StationController::STOP_BATCH_QUESTION)
          question = box;
      return question != nullptr;
    }));
    EXPECT_EQ(DialogDriver::Text(question), CPlenwickDlg::ApplicationTitle());
    const HWND no = ::GetDlgItem(question, IDNO);
    ASSERT_NE(no, nullptr);
    ASSERT_NE(::GetDlgItem(question, IDYES), nullptr);
    EXPECT_EQ(FocusOf(question), no);
    if (answer == IDNO)
      ::PostMessageA(FocusOf(question), WM_KEYDOWN, VK_RETURN, 0);
    else
      DialogDriver::Answer(question, answer);
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(question); }));
  }
};

TEST_F(Win32CloseTest, ClosingDuringABatchAsksAndNoKeepsTheBatchAndTheWindow) {
  RunWindow(clock, [&](HWND dialog) {
    StartBatch(dialog);
    CloseAnswering(dialog, IDNO);
    EXPECT_TRUE(::IsWindowVisible(dialog));
    EXPECT_TRUE(station->BatchRunning());
    // Then the batch goes on to its end.
    clock.Release();
    for (HWND box : DialogDriver::OpenBoxes(dialog)) DialogDriver::Answer(box, IDOK);
    EXPECT_TRUE(WaitUntil([&] {
      for (HWND box : DialogDriver::OpenBoxes(dialog)) DialogDriver::Answer(box, IDOK);
      return ::IsWindowEnabled(::GetDlgItem(dialog, id::BatchUpdate));
    }));
    EXPECT_FALSE(station->BatchRunning());
  });
}

TEST_F(Win32CloseTest, ClosingDuringABatchAsksAndYesStopsTheWorkersAndCloses) {
  bool stoppedInTime = false;
  const INT_PTR result = RunWindow(clock, [&](HWND dialog) {
    StartBatch(dialog);
    CloseAnswering(dialog, IDYES);
    clock.Release();  // the starter's pause ends; it finds the stop and starts no more
    stoppedInTime = WaitUntil([&] { return !::IsWindow(dialog); });
    EXPECT_FALSE(station->BatchRunning());
  });
  EXPECT_TRUE(stoppedInTime);
  EXPECT_EQ(result, IDCANCEL);
}

// Two workers' boxes and the close question are open at once: each opens
// over the window at a spot of its own, none hiding another's caption. The
// batch then ends on its own, and the question, with nothing left to stop,
// goes while the window and the workers' boxes stay.
TEST_F(Win32CloseTest, BoxesNeverHideOneAnotherAndTheCloseQuestionGoesWithItsBatch) {
  RunWindow(clock, [&](HWND dialog) {
    MoveOffTheScreensMiddle(dialog);
    StartBatch(dialog);
    // Two workers telling the operator at once, each held by its box, as a
    // worker reaches the station.
    UnitBatch& batch = *station;
    std::vector<std::thread> workers;
    for (std::uint8_t slot : {0, 1})
      workers.emplace_back([&batch, slot] { batch.Messages().ShowMessage(slot, texts::UNIT_IN_RESET_MODE); });
    ASSERT_TRUE(WaitUntil([&] { return DialogDriver::OpenBoxes(dialog).size() == 2; }));
    const std::set<HWND> workerBoxes = DialogDriver::OpenBoxes(dialog);
    ::PostMessageA(dialog, WM_CLOSE, 0, 0);
    const HWND question = DialogDriver::WaitForBox(dialog, workerBoxes);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(DialogDriver::BoxText(question), StationController::STOP_BATCH_QUESTION);
    std::vector<HWND> boxes(workerBoxes.begin(), workerBoxes.end());
    boxes.push_back(question);
    RECT window;
    ::GetWindowRect(dialog, &window);
    const int step = ::GetSystemMetrics(SM_CYCAPTION);
    int centred = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      RECT a;
      ::GetWindowRect(boxes[i], &a);
      centred += CentredOver(boxes[i], dialog) ? 1 : 0;
      EXPECT_TRUE(a.left >= window.left && a.top >= window.top && a.right <= window.right && a.bottom <= window.bottom)
          << "box " << i << " not over the window";
      for (std::size_t j = 0; j < i; ++j) {
        RECT b;
        ::GetWindowRect(boxes[j], &b);
        EXPECT_TRUE(std::abs(a.left - b.left) >= step && std::abs(a.top - b.top) >= step)
            << "boxes " << j << " and " << i << " open at one spot";
      }
    }
    EXPECT_EQ(centred, 1);  // the first; the others step down and right from it
    clock.Release();        // the workers find no pipes and end: the batch ends on its own
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(question); }));
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(::GetDlgItem(dialog, id::BatchUpdate)); }));
    EXPECT_FALSE(station->BatchRunning());
    EXPECT_TRUE(::IsWindowVisible(dialog));
    EXPECT_EQ(DialogDriver::OpenBoxes(dialog), workerBoxes);
    for (HWND box : workerBoxes) DialogDriver::Answer(box, IDOK);
    for (std::thread& worker : workers) worker.join();
  });
}

}  // namespace
