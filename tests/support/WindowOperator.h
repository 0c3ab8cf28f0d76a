#pragma once
// What an operator does at the station's real window while a test or the
// benchmark drives it: lets its event loop run, reads and answers its message
// boxes, chooses files, sees whether the batch has ended.
#include "engine/UpdateKind.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class CPlenwickDlg;
class QMessageBox;
class QWidget;

namespace testsupport {

class QueuedFileChooser;

// Runs the event loop until `done` holds (true) or `timeoutMs` passes (false).
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// The message boxes open over `window` now.
std::vector<QMessageBox*> OpenBoxes(const QWidget& window);
// Presses OK on every open box that has one and lets the window take that in;
// their texts, in order. A question without OK (stopping the batch) is left open.
QStringList AnswerBoxes(const QWidget& window);
// The open question whether to stop the running batch and close, or nullptr.
QMessageBox* StopQuestion(const QWidget& window);

// Ticks the kind (once) and chooses `path` as its file through its FILE SELECT button.
void ChooseFile(CPlenwickDlg& window, QueuedFileChooser& chooser, UpdateKind kind, const std::string& path);

// No worker left and Batch Update enabled again.
bool BatchEnded(CPlenwickDlg& window);

}  // namespace testsupport
