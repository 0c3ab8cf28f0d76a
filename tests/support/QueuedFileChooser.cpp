#include "tests/support/QueuedFileChooser.h"

namespace testsupport {

QString QueuedFileChooser::ChooseExistingFile(QWidget*, const QString& filter) {
  filters << filter;
  if (answers.empty()) return {};
  QString answer = answers.front();
  answers.pop_front();
  return answer;
}

}  // namespace testsupport
