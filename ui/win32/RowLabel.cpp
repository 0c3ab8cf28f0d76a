/*
 * Fits a text into a static control by changing the control's font and height. Attach must come
 * first, as it records the place, font and room that SetText works from. SetText hands the label
 * to RowTextFit::Choose as its measuring device, then applies the chosen size using fonts that
 * FontOf makes once and keeps.
 */
#include "ui/win32/RowLabel.h"

#include "ui/core/RowTextFit.h"
#include "ui/win32/DialogTemplateBuilder.h"

#include <algorithm>

namespace {

// Measures with `font` selected in a screen DC.
class Measuring {
 public:
  explicit Measuring(HFONT font) : dc_(::GetDC(nullptr)), before_(::SelectObject(dc_, font)) {}
  ~Measuring() {
    ::SelectObject(dc_, before_);
    ::ReleaseDC(nullptr, dc_);
  }
  HDC Dc() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ before_;
};

}  // namespace

// Only the fonts made here are deleted; the template's font is never put in the map and stays the
// dialog's.
RowLabel::~RowLabel() {
  for (const auto& [size, font] : fonts_) ::DeleteObject(font);
}

void RowLabel::Attach(HWND label, int roomHeight) {
  label_ = label;
  ::GetWindowRect(label, &place_);
  ::MapWindowPoints(nullptr, ::GetParent(label), reinterpret_cast<POINT*>(&place_), 2);
  templateFont_ = reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0));
  roomHeight_ = std::max<int>(roomHeight, place_.bottom - place_.top);
}

HFONT RowLabel::FontOf(int pixelSize) const {
  if (pixelSize == TEMPLATE_FONT) return templateFont_;
  HFONT& font = fonts_[pixelSize];
  if (font == nullptr) {
    LOGFONTW face{};
    ::GetObjectW(templateFont_, sizeof face, &face);
    face.lfHeight = -pixelSize;  // the character height, as a pixel size is
    // Zero lets the width follow the new height, so smaller text keeps the face's proportions.
    face.lfWidth = 0;
    font = ::CreateFontIndirectW(&face);
  }
  return font;
}

int RowLabel::TemplatePixelSize() const {
  Measuring measuring(templateFont_);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(measuring.Dc(), &metrics);
  // Leaves the character height, the measure FontOf takes: a height of 16 with 3 of internal
  // leading gives 13.
  return metrics.tmHeight - metrics.tmInternalLeading;
}

int RowLabel::OneLineWidth(const std::string& text, int pixelSize) const {
  Measuring measuring(FontOf(pixelSize));
  const std::wstring wide = DialogTemplateBuilder::Wide(text.c_str());
  SIZE size{};
  ::GetTextExtentPoint32W(measuring.Dc(), wide.c_str(), static_cast<int>(wide.size()), &size);
  return size.cx;
}

void RowLabel::Wrapped(const std::string& text, int pixelSize, int width, int& neededWidth, int& neededHeight) const {
  Measuring measuring(FontOf(pixelSize));
  std::wstring wide = DialogTemplateBuilder::Wide(text.c_str());
  RECT needed = {0, 0, width, roomHeight_};
  ::DrawTextW(measuring.Dc(), wide.data(), static_cast<int>(wide.size()), &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
  // A single word too long to break widens the rectangle, so this can exceed the width asked for.
  neededWidth = needed.right - needed.left;
  neededHeight = needed.bottom - needed.top;
}

void RowLabel::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  const int width = place_.right - place_.left;
  // Measured from the template place, not the label's present size, so changes do not add up: with
  // a height of 20 and a fit of 32, the top moves up 6.
  const int height = place_.bottom - place_.top;
  const RowTextFit::Fit fit = RowTextFit::Choose(text, width, height, roomHeight_, *this);
  // A taller label grows up and down about the middle of its place.
  const int top = place_.top + (height - fit.height) / 2;
  ::SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(fit.pixelSize)), FALSE);
  ::MoveWindow(label_, place_.left, top, width, fit.height, TRUE);
  ::SetWindowTextW(label_, DialogTemplateBuilder::Wide(text.c_str()).c_str());
}
