#pragma once
// The operator's open-file dialog: one filter, one existing file.
#include "ui/FileChooser.h"

class DialogFileChooser final : public FileChooser {
 public:
  QString ChooseExistingFile(QWidget* parent, const QString& filter) override;
};
