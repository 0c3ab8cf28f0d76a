#include "ui/qt/TemplateGroupBox.h"

#include <qdrawutil.h>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace {
// Clear space either side of the title, where the line stops.
constexpr int TITLE_GAP = 2;
}  // namespace

TemplateGroupBox::TemplateGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

QRect TemplateGroupBox::TitleRect() const {
  const QFontMetrics metrics(font());
  // The title starts one average character in from the frame's left side.
  const int left = metrics.averageCharWidth() + TITLE_GAP;
  return {left, 0, metrics.horizontalAdvance(title()), metrics.height()};
}

int TemplateGroupBox::FrameTop() const { return QFontMetrics(font()).height() / 2; }

void TemplateGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect title = TitleRect();
  painter.save();
  if (!title.isEmpty()) painter.setClipRegion(QRegion(rect()) - title.adjusted(-TITLE_GAP, 0, TITLE_GAP, 0));
  // The etched frame of the classic look; the style's own group frame would
  // again leave room for a title above it.
  qDrawShadeRect(&painter, rect().adjusted(0, FrameTop(), 0, 0), palette(), true, 1, 0);
  painter.restore();
  style()->drawItemText(&painter, title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic, palette(),
                        isEnabled(), this->title(), QPalette::WindowText);
}
