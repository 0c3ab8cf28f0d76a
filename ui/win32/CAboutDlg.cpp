/*
 * Builds the dialog's template in memory and runs it modally, centred over its parent; DoModal
 * returns the id of the command that ended it.
 */
#include "ui/win32/CAboutDlg.h"

#include "res/DialogTemplate.h"
#include "ui/win32/BoxPlacement.h"
#include "ui/win32/DialogTemplateBuilder.h"

INT_PTR CAboutDlg::DoModal(HWND parent) {
  const auto bytes = DialogTemplateBuilder::Build(res::AboutDialogTemplate(), STYLE);
  // Has to live through the modal call below, since its hook moves the box as it opens.
  BoxPlacement placement(parent, BoxPlacement::Place::Centred);
  return ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), parent,
                                   DialogProc, 0);
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}
