#pragma once
// The operator's open-file dialog (one filter, one existing file) and question box.
#include "ui/qt/FileChooser.h"

class QFileDialog;

class DialogFileChooser final : public FileChooser {
 public:
  QString ChooseExistingFile(QWidget* parent, const QString& filter) override;
  bool Confirm(QWidget* parent, const QString& caption, const QString& question) override;
  // Sets `dialog` up for one existing file with the filter's description as
  // the filter the operator sees.
  static void Prepare(QFileDialog& dialog, const QString& filter);
};
