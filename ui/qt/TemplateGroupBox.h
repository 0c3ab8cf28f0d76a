#pragma once
// A group box drawn as the window templates draw one: the frame's top line
// runs through the middle of the title, and the title sits over the line.
// The toolkit's own style puts the title above the frame, which pushes the
// frame a whole text line down onto the controls of the group.
#include <QGroupBox>

class TemplateGroupBox final : public QGroupBox {
 public:
  TemplateGroupBox(const QString& title, QWidget* parent);

  // Where the title is drawn, in the box's own coordinates.
  QRect TitleRect() const;
  // The y of the frame's top line: the middle of the title.
  int FrameTop() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
