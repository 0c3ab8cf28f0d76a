#include "ui/qt/LampView.h"

#include <QPainter>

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
  painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
  painter.drawImage(0, 0, mask_);
  painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
  painter.drawImage(0, 0, *image_);
}
