#pragma once
// The About box: the icon, "Plenwick Version 1.0" and OK, built from its
// template; Enter and Esc end it as the dialog manager gives them.
#include <windows.h>

class CAboutDlg {
 public:
  static constexpr DWORD STYLE = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

  // Shows the box modally over `parent` until it is closed.
  static INT_PTR DoModal(HWND parent);

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};
