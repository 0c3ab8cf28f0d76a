/*
 * Asks for one existing file through a modal dialog and answers an empty string on Cancel.
 */
#include "ui/DialogFileChooser.h"

#include <QFileDialog>

QString DialogFileChooser::ChooseExistingFile(QWidget* parent, const QString& filter) {
  const QString description = filter.section(QLatin1Char('|'), 0, 0);
  const QString pattern = filter.section(QLatin1Char('|'), 1, 1);
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // "DB File(*.tbn) |*.tbn" becomes "DB File(*.tbn) (*.tbn)", the form the toolkit reads its
  // pattern from.
  dialog.setNameFilter(description + QStringLiteral("(") + pattern + QStringLiteral(")"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}
