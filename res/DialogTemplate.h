#pragma once
// The window templates held as plain data: every control with its number,
// kind, caption, place and size in dialog units of the template's font, and
// initial state. The order of the controls is the creation and tab order.
#include <cstdint>

namespace res {

enum class ControlKind {
  GroupBox,
  AutoRadioButton,
  AutoCheckBox,
  Edit,
  PushButton,
  DefPushButton,
  StaticText,
  StaticPicture,
  StaticIcon,
  ProgressBar
};

enum ControlFlag : std::uint32_t {
  None = 0,
  Hidden = 1,
  Disabled = 2,
  TabStop = 4,
  Group = 8,  // starts a group; a radio group runs up to the next Group control
  MultiLine = 16,
  AlignLeft = 32,
  AlignCenter = 64,
  Border = 128,
  NoPrefix = 256,  // '&' is shown as it is, not as a mnemonic
  AutoHScroll = 512
};

inline constexpr int NO_ID = -1;  // controls the template gives no number

// caption is never null; edits and pictures have "". A StaticIcon's caption is
// the decimal number of the icon resource it shows.
struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* caption;
  int x, y, w, h;
  std::uint32_t flags;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int w, h;
  const char* fontFace;
  int pointSize;
  const ControlTemplate* controls;
  int controlCount;
};

const DialogTemplate& MainDialogTemplate();   // dialog 102
const DialogTemplate& AboutDialogTemplate();  // dialog 100

}  // namespace res
