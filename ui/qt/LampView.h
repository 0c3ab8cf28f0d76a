#pragma once
// A row's lamp, drawn over its placeholder in two passes: the mask combined
// with AND (the disc turns black, the window keeps its pixels elsewhere),
// then the lamp image combined with OR (its colours go into the disc, its
// black surround changes nothing). On a screen of another scale than 1 the
// bitmaps' pixels would be doubled or dropped unevenly: there the same discs
// are drawn at the screen's own resolution, in the bitmaps' colours.
#include <QImage>
#include <QWidget>

class LampView final : public QWidget {
 public:
  LampView(const QImage& mask, QWidget* parent);
  // The lamp to draw; an image the view keeps no copy of, owned by the window.
  void SetImage(const QImage* image);
  const QImage* Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QImage& mask_;
  const QImage* image_ = nullptr;
};
