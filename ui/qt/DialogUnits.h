#pragma once
// Dialog units of a font: a horizontal unit is a quarter of the font's
// average character width (over the 52 letters A-Z a-z), a vertical unit an
// eighth of its height. Computed from the font actually used, so a window
// keeps its proportions when the template's font is missing.
#include <QFont>
#include <QRect>

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }
  int ToPixelsX(int units) const;
  int ToPixelsY(int units) const;
  QRect ToPixels(int x, int y, int w, int h) const;

 private:
  int baseX_;
  int baseY_;
};
