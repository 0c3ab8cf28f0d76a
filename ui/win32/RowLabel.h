#pragma once
// A status row's kind or size text, kept readable whole in its static
// control as RowTextFit decides, measured with the control's face.
#include "ui/core/TextMeasure.h"

#include <windows.h>

#include <map>
#include <string>

class RowLabel final : private TextMeasure {
 public:
  RowLabel() = default;
  ~RowLabel() override;
  RowLabel(const RowLabel&) = delete;
  RowLabel& operator=(const RowLabel&) = delete;

  // `label`: the static control at its template place; `roomHeight`: the
  // most height it may take, centred on that place.
  void Attach(HWND label, int roomHeight);
  void SetText(const std::string& text);

 private:
  HFONT FontOf(int pixelSize) const;
  int TemplatePixelSize() const override;
  int OneLineWidth(const std::string& text, int pixelSize) const override;
  void Wrapped(const std::string& text, int pixelSize, int width, int& neededWidth, int& neededHeight) const override;

  HWND label_ = nullptr;
  RECT place_ = {};  // in the dialog's client area
  HFONT templateFont_ = nullptr;
  int roomHeight_ = 0;
  std::string text_;
  // The template's face at the smaller sizes, made as they are first needed.
  mutable std::map<int, HFONT> fonts_;
};
