/*
 * Shrinks a caption pixel by pixel until it fits or reaches MIN_PIXEL_SIZE.
 */
#include "ui/core/CaptionFit.h"

int CaptionFit::PixelSize(int templateSize, int room, const std::function<int(int)>& widthAt) {
  int size = templateSize;
  while (size > MIN_PIXEL_SIZE && widthAt(size) > room) --size;
  return size;
}
