#pragma once
// How a status row's kind or size text is kept readable whole in its label.
// A text that fits shows in the template's font and place. A longer one (a
// size of 4294967295 bytes, a long failure text) first takes a smaller size
// of the same face on one line; if even the smallest readable size is too
// wide, it wraps onto two lines and the label grows up and down about its
// own middle, never by more than the room its column leaves between rows.
#include "engine/UnitSlots.h"
#include "ui/core/TextMeasure.h"

#include <string>

class RowTextFit {
 public:
  // The smallest pixel size a row text is ever shown in.
  static constexpr int MIN_PIXEL_SIZE = 8;

  struct Fit {
    int pixelSize;  // TextMeasure::TEMPLATE_FONT: the template's font as it is
    bool wrap;
    int height;  // the label's height, centred on its place
  };

  // `width` and `height`: the label's place; `roomHeight`: the most height it may take.
  // The room of one column's labels: the least distance between the tops of
  // consecutive rows, as much height as a label may take without reaching its neighbours.
  static int RoomHeight(const int (&tops)[UNIT_SLOTS]);

  static Fit Choose(const std::string& text, int width, int height, int roomHeight, const TextMeasure& measure);
};
