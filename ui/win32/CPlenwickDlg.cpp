/*
 * Runs the main window as a modal dialog. DialogProc finds the object behind the window, Handle
 * turns messages into calls on controller_, and controller_ and rows_ change the controls through
 * the overrides further down. The station's end-of-batch callback posts a message and the timer
 * fetches progress from the board, so both are handled on the window's thread. The controls can be
 * used once WM_INITDIALOG has stored the window; on the way out, the message boxes are closed
 * before the workers are stopped.
 */
#include "ui/win32/CPlenwickDlg.h"

#include "engine/StationTexts.h"
#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "res/StringTable.h"
#include "ui/core/CaptionFit.h"
#include "ui/core/RowTextFit.h"
#include "ui/win32/BoxPlacement.h"
#include "ui/win32/CAboutDlg.h"
#include "ui/win32/DialogTemplateBuilder.h"
#include "usb/UnitInterfaceGuid.h"

#include <commctrl.h>

namespace id = res::id;

namespace {

// Arial, bold, whose cell (ascent plus descent) is `cellHeight` pixels high.
HFONT BoldArial(int cellHeight) {
  // The positive height makes Windows match the whole cell; a negative one would match the
  // character height alone and give larger letters.
  return ::CreateFontA(cellHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, "Arial");
}

// The air a push button's caption keeps from each side, its edge included.
constexpr int CAPTION_MARGIN = 5;

// The former font is selected back before returning, because a font must not be deleted while a DC
// holds it, and FontToFit deletes its candidates right after measuring.
int TextWidth(HDC dc, HFONT font, const std::wstring& text) {
  const HGDIOBJ before = ::SelectObject(dc, font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, before);
  return size.cx;
}

// A font in which the button's caption shows whole, or nullptr when its own does.
HFONT FontToFit(HWND button) {
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(button, WM_GETFONT, 0, 0));
  // The extra character is for the terminating null that GetWindowTextW writes; the second resize
  // cuts it off. "DB" asks for 3 characters and ends with 2.
  std::wstring caption(static_cast<std::size_t>(::GetWindowTextLengthW(button)) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(::GetWindowTextW(button, caption.data(), static_cast<int>(caption.size()))));
  RECT client;
  ::GetClientRect(button, &client);
  // A client area starts at 0, so its right side is its width: a button 75 wide leaves 75 - 10 =
  // 65 pixels.
  const int room = client.right - 2 * CAPTION_MARGIN;
  const HDC dc = ::GetDC(button);
  HFONT fitted = nullptr;
  if (TextWidth(dc, font, caption) > room) {
    LOGFONTW face{};
    ::GetObjectW(font, sizeof face, &face);
    const auto at = [&face](int pixelSize) {
      face.lfHeight = -pixelSize;  // the character height, as a pixel size is
      // With width 0 Windows picks the width that suits the height; a width kept from the old font
      // would stop the letters narrowing as they shrink.
      face.lfWidth = 0;
      return ::CreateFontIndirectW(&face);
    };
    TEXTMETRICW metrics{};
    const HGDIOBJ before = ::SelectObject(dc, font);
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, before);
    // Cell height less internal leading is the character height, the same measure `at` takes: a
    // cell of 16 with 3 of leading gives 13. Each candidate font exists just long enough to be
    // measured.
    const int size = CaptionFit::PixelSize(metrics.tmHeight - metrics.tmInternalLeading, room, [&](int pixelSize) {
      const HFONT candidate = at(pixelSize);
      const int width = TextWidth(dc, candidate, caption);
      ::DeleteObject(candidate);
      return width;
    });
    // The caller owns this font and must keep it while the button uses it, as WM_SETFONT does not
    // hand over ownership.
    fitted = at(size);
  }
  ::ReleaseDC(button, dc);
  return fitted;
}

// The position found serves as the slot or update kind in the arrays that run parallel to `ids`;
// -1 means the control is not of that group.
template <int N>
int IndexOf(const int (&ids)[N], int controlId) {
  for (int i = 0; i < N; ++i)
    if (ids[i] == controlId) return i;
  return -1;
}

// On a model radio the arrow keys would check the next radio of the group,
// and the others lie out of view: the operator would wipe the selection with
// a model never seen. The radios keep the arrows from the dialog manager and
// do nothing with them.
LRESULT CALLBACK KeepArrows(HWND radio, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  const bool arrow = wParam == VK_UP || wParam == VK_DOWN || wParam == VK_LEFT || wParam == VK_RIGHT;
  // The button's own flags are kept and the arrows added, so the dialog manager still sees a radio
  // button but sends it the arrow keys.
  if (message == WM_GETDLGCODE) return ::DefSubclassProc(radio, message, wParam, lParam) | DLGC_WANTARROWS;
  // Returning 0 ends the key here; others, such as Space, go on to the button.
  if ((message == WM_KEYDOWN || message == WM_KEYUP) && arrow) return 0;
  return ::DefSubclassProc(radio, message, wParam, lParam);
}

}  // namespace

CPlenwickDlg::CPlenwickDlg(platform::Clock& clock, FileChooser& chooser, UnitRecorder* recorder)
    : clock_(clock),
      chooser_(chooser),
      boxes_([](int slot) { return ApplicationTitle() + " - " + texts::RowName(static_cast<std::uint8_t>(slot)); }),
      station_(board_, boxes_, clock_,
               [this] {
                 // Posting does not wait for the window, so the station is not held up by it.
                 // Before the dialog exists and after WM_DESTROY the handle is null and nothing is
                 // posted.
                 if (HWND window = window_.load()) ::PostMessageA(window, WM_BATCH_ENDED, 0, 0);
               }),
      controller_(station_, *this),
      watcher_(platform::ChosenUnitSource(), UNIT_INTERFACE_GUID),
      rows_(board_, controller_.RowsWithUnit(), *this) {
  for (res::LampImage& lamp : lamps_) lamp = res::LampGrey;
  station_.SetRecorder(recorder);
}

CPlenwickDlg::~CPlenwickDlg() {
  // The object can go without Close having run, and the workers must not outlive the board and
  // clock they were given.
  EndBatch();
  for (HBITMAP bitmap : lampBitmaps_) ::DeleteObject(bitmap);
  ::DeleteObject(batchButtonFont_);
  ::DeleteObject(modelRadioFont_);
  // An entry is null where the button's own font was wide enough for the caption; DeleteObject
  // does nothing with it.
  for (HFONT font : captionFonts_) ::DeleteObject(font);
}

std::string CPlenwickDlg::ApplicationTitle() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name(path);
  // C:\Station\Panel.exe becomes Panel.exe here and Panel below. Without a separator, npos + 1
  // wraps to 0 and the whole name stays.
  name = name.substr(name.find_last_of("\\/") + 1);
  return name.substr(0, name.rfind('.'));
}

INT_PTR CPlenwickDlg::DoModal() {
  const auto bytes = DialogTemplateBuilder::Build(res::MainDialogTemplate(), STYLE);
  return ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                   nullptr, DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CPlenwickDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<CPlenwickDlg*>(lParam);
    // Stored before OnInitDialog, which reads it to reach the controls.
    self->window_ = dialog;
    self->OnInitDialog();
    return FALSE;  // the focus is set: the DB path edit
  }
  // Messages such as WM_SETFONT come before WM_INITDIALOG, while the pointer is still null; FALSE
  // leaves them to the dialog manager.
  auto* self = reinterpret_cast<CPlenwickDlg*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
}

void CPlenwickDlg::OnInitDialog() {
  const HWND window = window_.load();
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // LR_SHARED leaves the icon with the system, which is why the destructor does not destroy it.
  icon_ = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(res::IDI_APP_ICON), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  if (const char* about = res::LoadResString(res::IDS_ABOUTBOX); about != nullptr && *about != '\0') {
    HMENU menu = ::GetSystemMenu(window, FALSE);
    ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuA(menu, MF_STRING, StationController::ABOUT_COMMAND, about);
  }
  batchButtonFont_ = BoldArial(24);
  modelRadioFont_ = BoldArial(18);
  ::SendMessageW(Control(id::BatchUpdate), WM_SETFONT, reinterpret_cast<WPARAM>(batchButtonFont_), FALSE);
  for (int radio : id::ModelRadio) {
    ::SendMessageW(Control(radio), WM_SETFONT, reinterpret_cast<WPARAM>(modelRadioFont_), FALSE);
    ::SetWindowSubclass(Control(radio), KeepArrows, 0, 0);
  }
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    captionFonts_[k] = FontToFit(Control(id::FileSelect[k]));
    if (captionFonts_[k] != nullptr)
      ::SendMessageW(Control(id::FileSelect[k]), WM_SETFONT, reinterpret_cast<WPARAM>(captionFonts_[k]), FALSE);
  }
  for (int i = 0; i < res::LAMP_IMAGE_COUNT; ++i)
    lampBitmaps_[i] = ::LoadBitmapW(instance, MAKEINTRESOURCEW(res::LAMP_BITMAPS[i]));

  // The row labels' tips, one tool per label's place on the window.
  tips_ = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, instance, nullptr);
  ::SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, 600);
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    // Lets the tooltip window watch this window's mouse messages itself, so none have to be
    // relayed to it.
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = window;
    // SetUnitTip finds the tool again by this number together with the window.
    tool.uId = static_cast<UINT_PTR>(slot);
    ::GetWindowRect(Control(id::RowLabel[slot]), &tool.rect);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&tool.rect), 2);
    tool.lpszText = const_cast<char*>("");
    ::SendMessageA(tips_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  }

  // Has to come before the timer starts, since ApplyReports writes row texts through these labels.
  AttachRowTexts(id::KindText, kindTexts_);
  AttachRowTexts(id::SizeText, sizeTexts_);
  boxes_.SetOwner(window);
  station_.RefreshUnitCount();
  controller_.RedrawUnitRows();
  ::SetTimer(window, REFRESH_TIMER, StatusRows::REFRESH_INTERVAL_MS, nullptr);
  ::SetFocus(Control(id::DbPath));
}

INT_PTR CPlenwickDlg::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // BN_CLICKED is 0, which is also the code on the IDOK and IDCANCEL that the dialog manager
      // makes of Enter and Esc. Edit notifications carry other codes and stop here.
      if (HIWORD(wParam) == BN_CLICKED) OnCommand(LOWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of a system command itself, so they are masked off: 0xF063
      // compares as 0xF060.
      if ((wParam & 0xFFF0) != StationController::ABOUT_COMMAND) return FALSE;
      CAboutDlg::DoModal(window_.load());
      return TRUE;
    case WM_CLOSE: Close(IDCANCEL); return TRUE;
    case WM_TIMER:
      if (wParam != REFRESH_TIMER) return FALSE;
      // Units coming and going are taken at the screen's rate, with the reports.
      if (watcher_.TakeChanges()) controller_.OnDeviceChange();
      rows_.ApplyReports();
      return TRUE;
    case WM_DRAWITEM: DrawLampItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_BATCH_ENDED:
      // Told first, because the test below asks the controller whether a batch is still running.
      controller_.OnBatchEnded();
      // Nothing is left to stop: the question goes, the window stays.
      if (stopQuestion_ != nullptr && stopQuestion_->Box() != nullptr && !controller_.BatchRunning())
        ::EndDialog(stopQuestion_->Box(), IDNO);
      return TRUE;
    case WM_DESTROY:
      ::KillTimer(window_.load(), REFRESH_TIMER);
      // From here on the end-of-batch callback finds no window to post to.
      window_ = nullptr;
      return TRUE;
    default: return FALSE;
  }
}

void CPlenwickDlg::OnCommand(int controlId) {
  if (controlId == IDOK || controlId == IDCANCEL) return Close(controlId);
  if (controlId == id::BatchUpdate) return controller_.OnBatchUpdate();
  if (IndexOf(id::ModelRadio, controlId) >= 0) return controller_.OnModelRadio(controlId);
  // k indexes both the control ids and UPDATE_KINDS, so the two must keep the same order.
  if (const int k = IndexOf(id::UpdateBox, controlId); k >= 0) return controller_.OnUpdateBox(UPDATE_KINDS[k]);
  if (const int k = IndexOf(id::FileSelect, controlId); k >= 0)
    controller_.OnFileSelect(
        UPDATE_KINDS[k], [this](const char* filter) { return chooser_.ChooseExistingFile(window_.load(), filter); });
}

void CPlenwickDlg::DrawLampItem(const DRAWITEMSTRUCT& item) const {
  const int slot = IndexOf(id::LampPlaceholder, static_cast<int>(item.CtlID));
  if (slot < 0) return;
  // The window's own pixels first; then the mask combined with AND (the disc
  // turns black, the rest keeps the window's pixels) and the lamp with OR
  // (its colours go into the disc, its black surround changes nothing). The
  // bitmaps are copied unscaled from their top left corner, clipped to the
  // placeholder.
  ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(COLOR_BTNFACE));
  const HDC source = ::CreateCompatibleDC(item.hDC);
  const int w = item.rcItem.right - item.rcItem.left;
  const int h = item.rcItem.bottom - item.rcItem.top;
  // The DC's first bitmap is put back at the end, so that no lamp bitmap is still selected when
  // the DC is deleted.
  const HGDIOBJ before = ::SelectObject(source, lampBitmaps_[res::LampMask]);
  ::BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, w, h, source, 0, 0, SRCAND);
  ::SelectObject(source, lampBitmaps_[lamps_[slot]]);
  ::BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, w, h, source, 0, 0, SRCPAINT);
  ::SelectObject(source, before);
  ::DeleteDC(source);
}

void CPlenwickDlg::Close(int result) {
  // Workers stopped mid-file leave their units waiting for the rest of it,
  // taking every later probe as data until they are plugged in again.
  if (controller_.BatchRunning()) {
    // The question's own message loop still delivers messages to this window, so a second close
    // request can arrive; it is dropped.
    if (stopQuestion_ != nullptr) return;
    BoxPlacement question(window_.load(), BoxPlacement::Place::Stepped);
    // Lets WM_BATCH_ENDED reach the open question. The pointer is to a local and has to be cleared
    // before this block ends.
    stopQuestion_ = &question;
    const int answer = ::MessageBoxA(window_.load(), StationController::STOP_BATCH_QUESTION, ApplicationTitle().c_str(),
                                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    stopQuestion_ = nullptr;
    // A batch that ends meanwhile closes the question with IDNO, so the window stays open in that
    // case too.
    if (answer != IDYES) return;
  }
  EndBatch();
  ::EndDialog(window_.load(), result);
}

void CPlenwickDlg::EndBatch() {
  // A worker waiting for an answer to its message could not finish, so the boxes go before the
  // workers are stopped.
  boxes_.Close();
  station_.StopWorkers();
}

void CPlenwickDlg::EnableControl(int controlId, bool enabled) { ::EnableWindow(Control(controlId), enabled); }

// Reads ticks and paths straight from the controls on each call, so the result is what the
// operator sees now.
StationView::Selection CPlenwickDlg::CurrentSelection() const {
  Selection shown;
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    shown.ticked[k] = ::IsDlgButtonChecked(window_.load(), id::UpdateBox[k]) == BST_CHECKED;
    const HWND edit = Control(id::PathEdit[k]);
    std::string& text = shown.paths[k];
    text.resize(static_cast<std::size_t>(::GetWindowTextLengthA(edit)) + 1);
    text.resize(static_cast<std::size_t>(::GetWindowTextA(edit, text.data(), static_cast<int>(text.size()))));
  }
  return shown;
}

void CPlenwickDlg::Untick(int controlId) { ::CheckDlgButton(window_.load(), controlId, BST_UNCHECKED); }

void CPlenwickDlg::SetEditText(int controlId, const std::string& text) {
  ::SetDlgItemTextA(window_.load(), controlId, text.c_str());
}

void CPlenwickDlg::DrawLamp(int slot, res::LampImage image) {
  // The image is just noted here; the repaint brings WM_DRAWITEM, and DrawLampItem picks the
  // bitmap by it. No erase is asked for, as DrawLampItem fills the background itself.
  lamps_[slot] = image;
  ::InvalidateRect(Control(id::LampPlaceholder[slot]), nullptr, FALSE);
}

void CPlenwickDlg::SetBar(int slot, int position) {
  ::SendMessageW(Control(id::ProgressBar[slot]), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void CPlenwickDlg::SetUnitTip(int slot, const std::string& tip) {
  TOOLINFOA tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = window_.load();
  tool.uId = static_cast<UINT_PTR>(slot);
  tool.lpszText = const_cast<char*>(tip.c_str());
  ::SendMessageA(tips_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
}

void CPlenwickDlg::ShowOperatorBox(const std::string& text) {
  // Its hook acts on this thread, so it has to be in place before the call below opens the box.
  BoxPlacement placement(window_.load(), BoxPlacement::Place::Stepped);
  ::MessageBoxA(window_.load(), text.c_str(), ApplicationTitle().c_str(), MB_OK | MB_ICONWARNING);
}

bool CPlenwickDlg::AskOperator(const std::string& question) {
  return chooser_.Confirm(window_.load(), ApplicationTitle().c_str(), question.c_str());
}

void CPlenwickDlg::SetKindText(int slot, const std::string& text) { kindTexts_[slot].SetText(text); }

void CPlenwickDlg::SetSizeText(int slot, const std::string& text) { sizeTexts_[slot].SetText(text); }

void CPlenwickDlg::AttachRowTexts(const int (&column)[UNIT_SLOTS], RowLabel (&labels)[UNIT_SLOTS]) {
  int tops[UNIT_SLOTS];
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    RECT place;
    ::GetWindowRect(Control(column[slot]), &place);
    tops[slot] = place.top;
  }
  // One room serves the whole column, so the tops of its rows are gathered before the first label
  // is attached.
  const int room = RowTextFit::RoomHeight(tops);
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) labels[slot].Attach(Control(column[slot]), room);
}
