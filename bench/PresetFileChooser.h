#pragma once
// Answers the window's file dialog with the path the benchmark set, as an
// operator picking that file would.
#include "ui/FileChooser.h"

#include <QString>

namespace bench {

class PresetFileChooser final : public FileChooser {
 public:
  QString ChooseExistingFile(QWidget*, const QString&) override { return answer; }
  QString answer;
};

}  // namespace bench
