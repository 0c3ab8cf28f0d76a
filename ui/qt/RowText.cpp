/*
 * Fits a text into its label by handing RowTextFit the label's place and this object as the ruler,
 * then applying the size, wrapping and height it chooses. Place and font are copied at
 * construction, so a new text is fitted against those and not against the result of the last fit.
 */
#include "ui/qt/RowText.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

RowText::RowText(QLabel* label, int roomHeight)
    : label_(label),
      place_(label->geometry()),
      font_(label->font()),
      roomHeight_(std::max(roomHeight, place_.height())) {}

QFont RowText::FontOf(int pixelSize) const {
  QFont font = font_;
  // TEMPLATE_FONT stands for the label's own font, so it must not reach setPixelSize.
  if (pixelSize != TEMPLATE_FONT) font.setPixelSize(pixelSize);
  return font;
}

int RowText::TemplatePixelSize() const { return QFontInfo(font_).pixelSize(); }

int RowText::OneLineWidth(const std::string& text, int pixelSize) const {
  return QFontMetrics(FontOf(pixelSize)).horizontalAdvance(QString::fromStdString(text));
}

void RowText::Wrapped(const std::string& text, int pixelSize, int width, int& neededWidth, int& neededHeight) const {
  const int flags = static_cast<int>(label_->alignment()) | Qt::TextWordWrap;
  const QRect needed = QFontMetrics(FontOf(pixelSize))
                           .boundingRect(QRect(0, 0, width, roomHeight_), flags, QString::fromStdString(text));
  neededWidth = needed.width();
  neededHeight = needed.height();
}

void RowText::SetText(const QString& text) {
  if (text == label_->text()) return;
  const RowTextFit::Fit fit =
      RowTextFit::Choose(text.toStdString(), place_.width(), place_.height(), roomHeight_, *this);
  label_->setFont(FontOf(fit.pixelSize));
  label_->setWordWrap(fit.wrap);
  QRect place = place_;
  // The label grows evenly up and down: 20 high at y 100, a fit of 30 puts it at y 95.
  if (fit.height > place_.height()) {
    place.setHeight(fit.height);
    place.moveCenter(QPoint(place.center().x(), place_.center().y()));
  }
  label_->setGeometry(place);
  label_->setText(text);
}
