/*
 * Fits a text into its label by trying one line in the template's font, then smaller sizes on one
 * line, then wrapped text in a taller label. Every attempt starts from the font and place saved at
 * construction, so a short text after a long one gets the template's look back.
 */
#include "ui/RowText.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

RowText::RowText(QLabel* label, int roomHeight)
    : label_(label),
      place_(label->geometry()),
      font_(label->font()),
      roomHeight_(std::max(roomHeight, place_.height())) {}

void RowText::SetText(const QString& text) {
  if (text == label_->text()) return;
  const int width = place_.width();
  if (QFontMetrics(font_).horizontalAdvance(text) <= width) return Show(text, font_, false, place_.height());

  QFont font = font_;
  // The font may be set in points, when its own pixel size is -1; QFontInfo gives the size really
  // used.
  const int templateSize = QFontInfo(font_).pixelSize();
  for (int size = templateSize - 1; size >= MIN_PIXEL_SIZE; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(text) <= width) return Show(text, font, false, place_.height());
  }
  const int flags = static_cast<int>(label_->alignment()) | Qt::TextWordWrap;
  // Wrapping starts again from the full size: a 12-pixel font tries 11 to 8 on one line, then 12
  // to 8 wrapped.
  for (int size = templateSize; size >= MIN_PIXEL_SIZE; --size) {
    font.setPixelSize(size);
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, width, roomHeight_), flags, text);
    if (needed.width() <= width && needed.height() <= roomHeight_)
      return Show(text, font, true, std::max(needed.height(), place_.height()));
  }
  // Nothing fitted, so the text takes the whole room in the last size tried.
  Show(text, font, true, roomHeight_);
}

void RowText::Show(const QString& text, const QFont& font, bool wrap, int height) {
  label_->setFont(font);
  label_->setWordWrap(wrap);
  QRect place = place_;
  if (height > place_.height()) {
    place.setHeight(height);
    // setHeight grows the label downwards only; moving the centre back spreads the growth above
    // and below.
    place.moveCenter(QPoint(place.center().x(), place_.center().y()));
  }
  label_->setGeometry(place);
  label_->setText(text);
}
