/*
 * Tries three ways in turn and takes the first that fits: the template font on one line, smaller
 * sizes on one line, then wrapped text from the template size downwards.
 */
#include "ui/core/RowTextFit.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

int RowTextFit::RoomHeight(const int (&tops)[UNIT_SLOTS]) {
  int pitch = std::numeric_limits<int>::max();
  for (int slot = 1; slot < UNIT_SLOTS; ++slot) pitch = std::min(pitch, std::abs(tops[slot] - tops[slot - 1]));
  return pitch;
}

RowTextFit::Fit RowTextFit::Choose(const std::string& text, int width, int height, int roomHeight,
                                   const TextMeasure& measure) {
  // A room smaller than the label is raised to the label's height, so no result is shorter than
  // the label.
  roomHeight = std::max(roomHeight, height);
  if (measure.OneLineWidth(text, TextMeasure::TEMPLATE_FONT) <= width)
    return {TextMeasure::TEMPLATE_FONT, false, height};
  const int templateSize = measure.TemplatePixelSize();
  for (int size = templateSize - 1; size >= MIN_PIXEL_SIZE; --size)
    if (measure.OneLineWidth(text, size) <= width) return {size, false, height};
  for (int size = templateSize; size >= MIN_PIXEL_SIZE; --size) {
    int neededWidth = 0, neededHeight = 0;
    measure.Wrapped(text, size, width, neededWidth, neededHeight);
    if (neededWidth <= width && neededHeight <= roomHeight) return {size, true, std::max(neededHeight, height)};
  }
  // Nothing fitted even when wrapped, so the smallest size gets all the room.
  return {MIN_PIXEL_SIZE, true, roomHeight};
}
