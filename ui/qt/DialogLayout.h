#pragma once
// Builds a window template into Qt widgets on a dialog: one widget per
// control, created in template order (which is also the stacking and tab
// order), placed and sized in pixels from dialog units of the template's font.
#include "res/DialogTemplate.h"
#include "ui/qt/DialogUnits.h"

#include <QFont>
#include <QWidget>

#include <map>
#include <vector>

class QDialog;

class DialogLayout {
 public:
  // The size of an icon in an icon control, in pixels.
  static constexpr int ICON_SIZE = 32;

  DialogLayout(const res::DialogTemplate& dialogTemplate, QDialog& dialog);

  // The control with the given number, or nullptr.
  QWidget* Control(int id) const;
  template <typename T>
  T* ControlAs(int id) const {
    return qobject_cast<T*>(Control(id));
  }
  // Every control, numbered or not, in template order.
  const std::vector<QWidget*>& Controls() const { return controls_; }
  const DialogUnits& Units() const { return units_; }
  const QFont& Font() const { return font_; }

  // The template's font as requested; a missing face falls back to the
  // platform's closest sans font.
  static QFont TemplateFont(const res::DialogTemplate& dialogTemplate);

 private:
  QWidget* Create(const res::ControlTemplate& control, QDialog& dialog) const;

  QFont font_;
  DialogUnits units_;
  std::vector<QWidget*> controls_;
  std::map<int, QWidget*> byId_;
};
