#include "ui/qt/DialogFileChooser.h"

#include <QFileDialog>
#include <QMessageBox>

QString DialogFileChooser::ChooseExistingFile(QWidget* parent, const QString& filter) {
  QFileDialog dialog(parent);
  Prepare(dialog, filter);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

bool DialogFileChooser::Confirm(QWidget* parent, const QString& caption, const QString& question) {
  QMessageBox box(QMessageBox::Question, caption, question, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void DialogFileChooser::Prepare(QFileDialog& dialog, const QString& filter) {
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The description already names its pattern ("DB File(*.tbn) "), and the
  // dialog takes the pattern from its last parentheses; it is added only to
  // a description that does not end with it.
  const QString description = filter.section(QLatin1Char('|'), 0, 0);
  const QString pattern = filter.section(QLatin1Char('|'), 1, 1);
  const QString named = QLatin1Char('(') + pattern + QLatin1Char(')');
  dialog.setNameFilter(description.trimmed().endsWith(named) ? description : description + named);
}
