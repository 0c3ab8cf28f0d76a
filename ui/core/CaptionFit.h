#pragma once
// How a button's one-line caption is kept whole inside its button: in the
// template's font when it fits, else in the largest smaller size of the same
// face that does.
#include <functional>

class CaptionFit {
 public:
  // The smallest pixel size a caption is ever shown in.
  static constexpr int MIN_PIXEL_SIZE = 8;

  // `templateSize`: the template font's pixel size; `room`: the width the
  // caption may take; `widthAt`: the caption's width at a pixel size.
  static int PixelSize(int templateSize, int room, const std::function<int(int pixelSize)>& widthAt);
};
