#pragma once
// Answers each file dialog with the next queued path ("" = Cancel) and keeps
// the filters asked for, as an operator picking those files would; answers
// each question with the next queued answer, Yes when none is queued, and
// keeps the questions.
#include "ui/qt/FileChooser.h"

#include <QString>
#include <QStringList>

#include <deque>

namespace testsupport {

class QueuedFileChooser final : public FileChooser {
 public:
  QString ChooseExistingFile(QWidget*, const QString& filter) override;
  bool Confirm(QWidget*, const QString& caption, const QString& question) override;
  std::deque<QString> answers;
  QStringList filters;
  std::deque<bool> confirmations;
  QStringList questions;
};

}  // namespace testsupport
