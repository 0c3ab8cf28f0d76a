#pragma once
// Answers each file dialog with the next queued path ("" = Cancel) and keeps
// the filters asked for, as an operator picking those files would.
#include "ui/FileChooser.h"

#include <QString>
#include <QStringList>

#include <deque>

namespace testsupport {

class QueuedFileChooser final : public FileChooser {
 public:
  QString ChooseExistingFile(QWidget*, const QString& filter) override;
  std::deque<QString> answers;
  QStringList filters;
};

}  // namespace testsupport
