#pragma once
// The About box: the icon, "Plenwick Version 1.0" and OK.
#include "ui/qt/DialogLayout.h"

#include <QDialog>

class CAboutDlg final : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent);
  const DialogLayout& Layout() const { return layout_; }

 private:
  DialogLayout layout_;
};
