#pragma once
// Assembles a window template of res/ into the DLGTEMPLATEEX that the
// platform's dialog manager builds a dialog from: one item per control in
// template order (the creation and tab order), in the template's dialog units
// and font, each control's kind and flags turned into its window class and styles.
#include "res/DialogTemplate.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class DialogTemplateBuilder {
 public:
  // `dialogStyle`: the dialog's own window styles; DS_SETFONT is added.
  static std::vector<std::uint8_t> Build(const res::DialogTemplate& dialogTemplate, DWORD dialogStyle);
  // UTF-8 to the platform's wide text.
  static std::wstring Wide(const char* text);
};
