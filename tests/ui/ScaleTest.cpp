// The window on a screen of the scale QT_SCALE_FACTOR sets (the suite runs it
// at 1, 1.5 and 2): every caption shows whole, the lamps are drawn for the
// scale rather than as their bitmaps' pixels blown up, and the About box shows
// the icon's own image for the scale.
#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "res/ResourceIds.h"
#include "tests/support/WindowFixture.h"
#include "ui/qt/CAboutDlg.h"
#include "ui/qt/LampView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <cmath>

namespace id = res::id;

namespace {

class ScaleTest : public testsupport::WindowFixture {
 protected:
  void SetUp() override {
    window->show();
    ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
    dpr = window->devicePixelRatioF();
    ASSERT_DOUBLE_EQ(
        dpr, qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0);
  }
  qreal dpr = 1;
};

// The device-pixel columns where a control's caption leaves ink: those that
// differ between the control drawn with its caption and without it.
std::pair<int, int> InkColumns(QWidget& control, const QString& caption, void (*setText)(QWidget&, const QString&)) {
  setText(control, caption);
  const QImage with = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
  setText(control, QString());
  const QImage without = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
  setText(control, caption);
  std::pair<int, int> ink = {-1, -1};
  for (int x = 0; x < with.width(); ++x)
    for (int y = 0; y < with.height(); ++y) {
      if (with.pixel(x, y) == without.pixel(x, y)) continue;
      if (ink.first < 0) ink.first = x;
      ink.second = x;
      break;
    }
  return ink;
}

TEST_F(ScaleTest, EveryCaptionShowsWholeInsideItsControl) {
  ClickModel(id::ModelKtD5);  // every kind enabled: both ways a caption is drawn are seen
  window->Layout().ControlAs<QCheckBox>(id::DbUpdateBox)->click();
  int checked = 0;
  for (QWidget* control : window->Layout().Controls()) {
    auto* button = qobject_cast<QAbstractButton*>(control);
    auto* label = qobject_cast<QLabel*>(control);
    const QString caption = button != nullptr ? button->text() : label != nullptr ? label->text() : QString();
    // Controls out of the window's view (the DEMO group) are never seen.
    if (caption.trimmed().isEmpty() || !control->isVisible() || !window->rect().contains(control->geometry())) continue;
    SCOPED_TRACE(caption.toStdString());
    const auto setText = button != nullptr
                             ? +[](QWidget& w, const QString& t) { static_cast<QAbstractButton&>(w).setText(t); }
                             : +[](QWidget& w, const QString& t) { static_cast<QLabel&>(w).setText(t); };
    const auto [first, last] = InkColumns(*control, caption, setText);
    ASSERT_GE(first, 0) << "nothing drawn";
    // As wide as the text is: nothing cut off at either end (its side
    // bearings may leave a device pixel or so of its advance blank).
    const qreal advance = QFontMetricsF(control->font()).horizontalAdvance(caption) * dpr;
    EXPECT_GE(last - first + 1, advance - 2 * dpr - 1) << "drawn " << last - first + 1 << " of " << advance;
    // Clear of the right edge; a button's clear of the left too (a label's may start there).
    EXPECT_LT(last, qRound(control->width() * dpr) - 1);
    if (button != nullptr) {
      EXPECT_GT(first, 0);
    }
    if (auto* push = qobject_cast<QPushButton*>(control)) {
      // Clear of the button's frame by a pixel, about its middle.
      const qreal clear = (push->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, push) + 1) * dpr;
      const int right = qRound(push->width() * dpr) - 1 - last;
      EXPECT_GE(first, clear);
      EXPECT_GE(right, clear);
      EXPECT_LE(std::abs(first - right), 2 * dpr + 1) << "left " << first << ", right " << right;
    }
    ++checked;
  }
  EXPECT_GE(checked, 20);  // the buttons, boxes, radio and labels in view
}

// A lamp's disc as its bitmap has it: the box of its pixels, in logical pixels.
QRectF DiscOf(const QImage& image, bool black) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (((image.pixel(x, y) & 0xFFFFFF) == 0) == black) box |= QRect(x, y, 1, 1);
  return box;
}

// How far a point lies from an ellipse's middle, 1 on its edge.
qreal Reach(const QRectF& ellipse, QPointF p) {
  const QPointF d = p - ellipse.center();
  return std::hypot(d.x() / (ellipse.width() / 2), d.y() / (ellipse.height() / 2));
}

TEST_F(ScaleTest, LampsAreRoundDiscsDrawnForTheScale) {
  sim.Plug(UnitName(0));
  window->OnDeviceChange();
  const QImage& mask = window->LampImageOf(LampMask);
  for (const auto& [slot, image] : {std::pair{0, LampGreen}, std::pair{1, LampGrey}}) {
    SCOPED_TRACE("row " + std::to_string(slot + 1));
    ASSERT_EQ(window->Lamp(slot).Image(), &window->LampImageOf(image));
    const QImage& bitmap = window->LampImageOf(image);
    const QImage shown =
        const_cast<LampView&>(window->Lamp(slot)).grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), (window->Lamp(slot).size() * dpr));
    const QRectF outer = DiscOf(mask, true), disc = DiscOf(bitmap, false);
    const QRgb colour = bitmap.pixel(disc.center().toPoint());
    const QRgb background = shown.pixel(0, 0);
    // A device pixel's worth of edge, as a share of each disc's radius.
    const qreal edge = 1.5 / (disc.height() / 2 * dpr), outerEdge = 1.5 / (outer.height() / 2 * dpr);
    int blends = 0, unevenBlocks = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const QPointF p((x + 0.5) / dpr, (y + 0.5) / dpr);
        const QRgb c = shown.pixel(x, y);
        if (Reach(disc, p) < 1 - edge) {
          EXPECT_EQ(c, colour) << x << "," << y;
        }
        if (Reach(outer, p) > 1 + outerEdge) {
          EXPECT_EQ(c, background) << x << "," << y;
        }
        blends += c != colour && c != background && c != qRgb(0, 0, 0);
        if (x % 2 == 0 && y % 2 == 0 && x + 1 < shown.width() && y + 1 < shown.height())
          unevenBlocks += c != shown.pixel(x + 1, y) || c != shown.pixel(x, y + 1) || c != shown.pixel(x + 1, y + 1);
      }
    if (dpr == 1) {
      EXPECT_EQ(blends, 0);  // at 1 the bitmaps' own pixels
    } else {
      EXPECT_GT(blends, 0);        // edges drawn at the screen's resolution
      EXPECT_GT(unevenBlocks, 0);  // not each bitmap pixel doubled
    }
  }
}

TEST_F(ScaleTest, TheAboutIconIsTheIconsOwnImageForTheScale) {
  CAboutDlg about(window.get());
  QLabel* icon = nullptr;
  const res::DialogTemplate& t = res::AboutDialogTemplate();
  for (int i = 0; i < t.controlCount; ++i)
    if (t.controls[i].kind == res::ControlKind::StaticIcon) icon = qobject_cast<QLabel*>(about.Layout().Controls()[i]);
  ASSERT_NE(icon, nullptr);
  const QPixmap pixmap = icon->pixmap();
  EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(32, 32));
  const int side = qRound(32 * dpr);
  const QImage shown = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(shown.size(), QSize(side, side));
  // The very pixels of one of the icon file's images of that side, none scaled.
  QImageReader reader(QString::fromUtf8(res::APP_ICON_PATH));
  bool same = false;
  for (int i = 0; i < reader.imageCount(); ++i) {
    reader.jumpToImage(i);
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    if (image.size() == shown.size() && image == shown) same = true;
  }
  EXPECT_TRUE(same);
}

}  // namespace
