#include "ui/qt/LampView.h"

#include <QPainter>

#include <algorithm>

namespace {

// The square of pixels around a bitmap's disc: its black pixels or the others.
QRectF DiscOf(const QImage& image, bool black) {
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      if (((image.pixel(x, y) & 0xFFFFFF) == 0) != black) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  return right < 0 ? QRectF() : QRectF(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

LampView::LampView(const QImage& mask, QWidget* parent) : QWidget(parent), mask_(mask) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void LampView::SetImage(const QImage* image) {
  image_ = image;
  update();
}

void LampView::paintEvent(QPaintEvent*) {
  if (image_ == nullptr || mask_.isNull()) return;
  // The bitmaps are copied unscaled from their top left corner and clipped to
  // the placeholder, as a block copy would.
  QPainter painter(this);
  painter.setClipRect(rect());
  if (devicePixelRatioF() == 1.0) {
    painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    painter.drawImage(0, 0, mask_);
    painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    painter.drawImage(0, 0, *image_);
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawEllipse(DiscOf(mask_, true));
  const QRectF disc = DiscOf(*image_, false);
  if (disc.isEmpty()) return;
  painter.setBrush(QColor(image_->pixel(disc.center().toPoint())));
  painter.drawEllipse(disc);
}
