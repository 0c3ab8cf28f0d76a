/*
 * Takes two base sizes from a font once, then converts dialog units to whole pixels with them.
 */
#include "ui/qt/DialogUnits.h"

#include <QFontMetrics>

namespace {
// a * b / c rounded to the nearest integer, as dialog-unit conversion rounds.
int MulDiv(int a, int b, int c) { return (a * b + (a * b >= 0 ? c / 2 : -c / 2)) / c; }
}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Halves with rounding: 350 pixels for the letters give 13, then 7.
  baseX_ = (letters / 26 + 1) / 2;
  baseY_ = metrics.height();
}

// With a base of 7, 50 units are 350 / 4, rounded to 88.
int DialogUnits::ToPixelsX(int units) const { return MulDiv(units, baseX_, 4); }
int DialogUnits::ToPixelsY(int units) const { return MulDiv(units, baseY_, 8); }

QRect DialogUnits::ToPixels(int x, int y, int w, int h) const {
  return {ToPixelsX(x), ToPixelsY(y), ToPixelsX(w), ToPixelsY(h)};
}
