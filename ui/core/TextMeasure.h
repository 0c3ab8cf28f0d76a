#pragma once
// How a window's toolkit measures a row text in the label's face.
#include <string>

class TextMeasure {
 public:
  // The template's own font, whatever its pixel size.
  static constexpr int TEMPLATE_FONT = 0;

  virtual ~TextMeasure() = default;
  // The pixel size of the template's font.
  virtual int TemplatePixelSize() const = 0;
  // The width of `text` on one line at `pixelSize` (or TEMPLATE_FONT).
  virtual int OneLineWidth(const std::string& text, int pixelSize) const = 0;
  // The room `text` takes at `pixelSize` wrapped at word breaks within `width`.
  virtual void Wrapped(const std::string& text, int pixelSize, int width, int& neededWidth,
                       int& neededHeight) const = 0;
};
