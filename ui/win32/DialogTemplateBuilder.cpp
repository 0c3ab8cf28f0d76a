/*
 * Serializes a dialog description into the bytes the dialog manager reads as a DLGTEMPLATEEX.
 * Build writes the header, the font and then one item per control through a Writer that only
 * appends, so the order of its calls is the format itself. Helpers turn each control's kind and
 * flags into a style and a class, and Wide converts the texts.
 */
#include "ui/win32/DialogTemplateBuilder.h"

#include <commctrl.h>

#include <cstdlib>

namespace {

using res::ControlKind;

// The predefined window classes a template names by number.
constexpr WORD BUTTON_CLASS = 0x0080;
constexpr WORD EDIT_CLASS = 0x0081;
constexpr WORD STATIC_CLASS = 0x0082;

class Writer {
 public:
  void Word(WORD value) { Raw(&value, sizeof value); }
  void Dword(DWORD value) { Raw(&value, sizeof value); }
  void Short(short value) { Raw(&value, sizeof value); }
  void Text(const std::wstring& text) {
    for (wchar_t c : text) Word(static_cast<WORD>(c));
    Word(0);
  }
  // A resource named by number: 0xFFFF, then the number.
  void Ordinal(WORD number) {
    Word(0xFFFF);
    Word(number);
  }
  // A size of 30 bytes gains two zeros to reach 32; a size of 32 gains none.
  void AlignDword() {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
  }
  std::vector<std::uint8_t> bytes;

 private:
  void Raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
};

// The button and static kinds are values, not separate bits, so one is picked per control and only
// modifiers are OR-ed in; a flag the kind does not use is ignored.
DWORD KindStyle(const res::ControlTemplate& c) {
  const bool multiLine = (c.flags & res::MultiLine) != 0;
  switch (c.kind) {
    case ControlKind::GroupBox: return BS_GROUPBOX;
    case ControlKind::AutoRadioButton: return BS_AUTORADIOBUTTON | (multiLine ? BS_MULTILINE : 0);
    case ControlKind::AutoCheckBox: return BS_AUTOCHECKBOX | (multiLine ? BS_MULTILINE : 0);
    case ControlKind::PushButton: return BS_PUSHBUTTON | (multiLine ? BS_MULTILINE : 0);
    case ControlKind::DefPushButton: return BS_DEFPUSHBUTTON | (multiLine ? BS_MULTILINE : 0);
    case ControlKind::Edit:
      return ES_LEFT | ((c.flags & res::AutoHScroll) != 0 ? ES_AUTOHSCROLL : 0) | (multiLine ? ES_MULTILINE : 0);
    case ControlKind::StaticText:
      return ((c.flags & res::AlignCenter) != 0 ? SS_CENTER : SS_LEFT) |
             ((c.flags & res::NoPrefix) != 0 ? SS_NOPREFIX : 0);
    // A lamp's placeholder: the window draws the lamp into it.
    case ControlKind::StaticPicture: return SS_OWNERDRAW;
    case ControlKind::StaticIcon: return SS_ICON;
    case ControlKind::ProgressBar: return 0;
  }
  return 0;
}

// The window styles of a control, WS_CHILD included.
DWORD ControlStyle(const res::ControlTemplate& c) {
  DWORD style = WS_CHILD | KindStyle(c);
  if ((c.flags & res::Hidden) == 0) style |= WS_VISIBLE;
  if ((c.flags & res::Disabled) != 0) style |= WS_DISABLED;
  if ((c.flags & res::TabStop) != 0) style |= WS_TABSTOP;
  if ((c.flags & res::Group) != 0) style |= WS_GROUP;
  if ((c.flags & res::Border) != 0) style |= WS_BORDER;
  return style;
}

void WriteClass(Writer& out, ControlKind kind) {
  switch (kind) {
    case ControlKind::Edit: return out.Ordinal(EDIT_CLASS);
    case ControlKind::StaticText:
    case ControlKind::StaticPicture:
    case ControlKind::StaticIcon: return out.Ordinal(STATIC_CLASS);
    // The progress bar has no predefined number, so its class goes by name and must be registered
    // before the dialog is created, as main does with InitCommonControlsEx.
    case ControlKind::ProgressBar: return out.Text(PROGRESS_CLASSW);
    default: return out.Ordinal(BUTTON_CLASS);
  }
}

}  // namespace

std::wstring DialogTemplateBuilder::Wide(const char* text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  // Zero is a failed conversion and one is a lone terminator; both give an empty text.
  if (size <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  // The measured length includes the terminator: "Yes" measures 4 and is cut to 3.
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

std::vector<std::uint8_t> DialogTemplateBuilder::Build(const res::DialogTemplate& t, DWORD dialogStyle) {
  Writer out;
  out.Word(1);       // dlgVer
  out.Word(0xFFFF);  // signature: DLGTEMPLATEEX
  out.Dword(0);      // helpID
  out.Dword(0);      // exStyle
  // DS_SETFONT announces the size, weight, italic, charset and face written after the caption;
  // without it the dialog manager would take those bytes for the first control.
  out.Dword(dialogStyle | DS_SETFONT);
  out.Word(static_cast<WORD>(t.controlCount));
  out.Short(0);
  out.Short(0);
  out.Short(static_cast<short>(t.w));
  out.Short(static_cast<short>(t.h));
  out.Word(0);  // no menu
  out.Word(0);  // the dialog class
  out.Text(Wide(t.caption));
  out.Word(static_cast<WORD>(t.pointSize));
  out.Word(FW_NORMAL);
  out.Word(MAKEWORD(FALSE, DEFAULT_CHARSET));  // italic, charset
  out.Text(Wide(t.fontFace));
  for (int i = 0; i < t.controlCount; ++i) {
    const res::ControlTemplate& c = t.controls[i];
    // Each item must start on a 4-byte boundary, and the texts before it may end between two.
    out.AlignDword();
    out.Dword(0);  // helpID
    out.Dword(0);  // exStyle
    out.Dword(ControlStyle(c));
    out.Short(static_cast<short>(c.x));
    out.Short(static_cast<short>(c.y));
    out.Short(static_cast<short>(c.w));
    out.Short(static_cast<short>(c.h));
    out.Dword(static_cast<DWORD>(c.id == res::NO_ID ? -1 : c.id));
    WriteClass(out, c.kind);
    // An icon's caption holds its resource number in decimal: "12" goes out as 0xFFFF, 12 instead
    // of a text.
    if (c.kind == ControlKind::StaticIcon)
      out.Ordinal(static_cast<WORD>(std::atoi(c.caption)));
    else
      out.Text(Wide(c.caption));
    out.Word(0);  // no creation data
  }
  return out.bytes;
}
