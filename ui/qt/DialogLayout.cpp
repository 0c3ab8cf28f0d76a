/*
 * Builds a dialog's widgets in one pass over its template. The constructor settles the font,
 * measures dialog units with it, then creates, places and flags each control and files it under
 * its number for Control to find. The dialog is the parent of every widget and deletes them, so
 * the pointers kept here are good only while it lives.
 */
#include "ui/qt/DialogLayout.h"

#include "res/ResourceIds.h"
#include "ui/qt/TemplateGroupBox.h"

#include <QCheckBox>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <mutex>

using res::ControlKind;

namespace {
// The templates' Windows faces are rarely installed here; the sans font made
// to Arial's metrics is the closest stand-in, where fontconfig's own default
// would be a much wider face.
void InstallStandInFaces() {
  static std::once_flag once;
  // The substitution table belongs to the whole process, so it is filled once however many layouts
  // are built.
  std::call_once(once, [] {
    for (const char* face : {"Microsoft Sans Serif", "MS Shell Dlg"})
      QFont::insertSubstitutions(QString::fromUtf8(face), {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  });
}
}  // namespace

QFont DialogLayout::TemplateFont(const res::DialogTemplate& t) {
  InstallStandInFaces();
  QFont font(QString::fromUtf8(t.fontFace), t.pointSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// units_ is measured from font_, so font_ must stay declared before it in the class.
DialogLayout::DialogLayout(const res::DialogTemplate& t, QDialog& dialog) : font_(TemplateFont(t)), units_(font_) {
  dialog.setFont(font_);
  dialog.setWindowTitle(QString::fromUtf8(t.caption));
  dialog.setFixedSize(units_.ToPixelsX(t.w), units_.ToPixelsY(t.h));
  QWidget* previousTabStop = nullptr;
  for (int i = 0; i < t.controlCount; ++i) {
    const res::ControlTemplate& c = t.controls[i];
    QWidget* w = Create(c, dialog);
    // The number is also the object name, so control 1001 can be found as "1001".
    w->setObjectName(c.id == res::NO_ID ? QString() : QString::number(c.id));
    QRect place = units_.ToPixels(c.x, c.y, c.w, c.h);
    // An icon control takes the icon's own size, whatever size the template gives it.
    if (c.kind == ControlKind::StaticIcon) place.setSize(QSize(ICON_SIZE, ICON_SIZE));
    w->setGeometry(place);
    w->setEnabled(!(c.flags & res::Disabled));
    w->setVisible(!(c.flags & res::Hidden));
    // Each tab stop is linked to the one before it, skipping what lies between: with stops A and C
    // around a plain B, Tab goes from A to C.
    if (c.flags & res::TabStop) {
      w->setFocusPolicy(Qt::StrongFocus);
      if (previousTabStop) QWidget::setTabOrder(previousTabStop, w);
      previousTabStop = w;
    } else if (c.kind == ControlKind::AutoRadioButton || c.kind == ControlKind::PushButton ||
               c.kind == ControlKind::DefPushButton || c.kind == ControlKind::AutoCheckBox) {
      // These kinds accept Tab by default; without the template's flag they take focus from the
      // mouse only.
      w->setFocusPolicy(Qt::ClickFocus);
    }
    controls_.push_back(w);
    // If two controls share a number, the later one is found by it, while controls_ keeps both.
    if (c.id != res::NO_ID) byId_[c.id] = w;
  }
}

QWidget* DialogLayout::Create(const res::ControlTemplate& c, QDialog& dialog) const {
  const QString caption = QString::fromUtf8(c.caption);
  switch (c.kind) {
    case ControlKind::GroupBox: return new TemplateGroupBox(caption, &dialog);
    case ControlKind::AutoRadioButton: return new QRadioButton(caption, &dialog);
    case ControlKind::AutoCheckBox: return new QCheckBox(caption, &dialog);
    case ControlKind::Edit: return new QLineEdit(&dialog);
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* button = new QPushButton(caption, &dialog);
      // Only the template's default button is one: a dialog would otherwise
      // make the first button default when it shows, and any focused one.
      button->setAutoDefault(false);
      button->setDefault(c.kind == ControlKind::DefPushButton);
      return button;
    }
    case ControlKind::StaticText: {
      auto* label = new QLabel(caption, &dialog);
      // Plain text keeps a caption with angle brackets from being read as markup.
      label->setTextFormat(Qt::PlainText);
      // Labels centre their text vertically by default, so the top is asked for explicitly.
      label->setAlignment((c.flags & res::AlignCenter ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
      return label;
    }
    case ControlKind::StaticPicture: return new QLabel(&dialog);
    case ControlKind::StaticIcon: {
      auto* label = new QLabel(&dialog);
      label->setPixmap(QIcon(QString::fromUtf8(res::APP_ICON_PATH)).pixmap(QSize(ICON_SIZE, ICON_SIZE)));
      return label;
    }
    case ControlKind::ProgressBar: {
      auto* bar = new QProgressBar(&dialog);
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      return bar;
    }
  }
  // A kind with no case still gets an empty widget, so the constructor can use the result without
  // a null check.
  return new QWidget(&dialog);
}

QWidget* DialogLayout::Control(int id) const {
  const auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}
