/*
 * Serves both dialogs from queues the test fills beforehand, and notes each filter or question
 * even when its queue is empty.
 */
#include "tests/support/QueuedFileChooser.h"

namespace testsupport {

QString QueuedFileChooser::ChooseExistingFile(QWidget*, const QString& filter) {
  filters << filter;
  if (answers.empty()) return {};
  QString answer = answers.front();
  answers.pop_front();
  return answer;
}

bool QueuedFileChooser::Confirm(QWidget*, const QString&, const QString& question) {
  questions << question;
  if (confirmations.empty()) return true;
  const bool answer = confirmations.front();
  confirmations.pop_front();
  return answer;
}

}  // namespace testsupport
