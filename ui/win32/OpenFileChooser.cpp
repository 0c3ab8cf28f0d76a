#include "ui/win32/OpenFileChooser.h"

#include "ui/win32/BoxPlacement.h"

#include <commdlg.h>

namespace {

// The dialog has arranged its controls, and so taken its size, only once it
// says so; then it goes over the middle of its owner.
UINT_PTR CALLBACK CentreWhenArranged(HWND child, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == CDN_INITDONE) {
    const HWND dialog = ::GetParent(child);
    BoxPlacement::CentreOver(dialog, ::GetWindow(dialog, GW_OWNER));
  }
  return 0;
}

}  // namespace

std::string OpenFileChooser::ChooseExistingFile(HWND owner, const char* filter) {
  // "DB File(*.tbn) |*.tbn" becomes the dialog's "DB File(*.tbn)\0*.tbn\0\0".
  std::string text(filter);
  const std::size_t bar = text.find('|');
  std::string description = text.substr(0, bar);
  while (!description.empty() && description.back() == ' ') description.pop_back();
  const std::string pattern = bar == std::string::npos ? "*.*" : text.substr(bar + 1);
  const std::string filters = description + '\0' + pattern + '\0' + '\0';
  char path[MAX_PATH] = {};
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filters.c_str();
  dialog.lpstrFile = path;
  dialog.nMaxFile = sizeof path;
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLEHOOK;
  dialog.lpfnHook = CentreWhenArranged;
  return ::GetOpenFileNameA(&dialog) ? path : "";
}

bool OpenFileChooser::Confirm(HWND owner, const char* caption, const char* question) {
  BoxPlacement placement(owner, BoxPlacement::Place::Stepped);
  return ::MessageBoxA(owner, question, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}
