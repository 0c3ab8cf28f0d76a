/*
 * Lays out the About box from its template and, if OK is there, makes it the default button that
 * closes the box.
 */
#include "ui/qt/CAboutDlg.h"

#include "res/ControlIds.h"

#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), layout_(res::AboutDialogTemplate(), *this) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  if (auto* ok = layout_.ControlAs<QPushButton>(res::id::Ok)) {
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  }
}
