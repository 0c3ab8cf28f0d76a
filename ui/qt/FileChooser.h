#pragma once
// What the window asks the operator at a Batch Update: one existing file per
// kind (an empty result means Cancel), and whether to send a file that the
// units will not take whole. The window takes it as a seam so tests can
// answer in the operator's place.
#include <QString>

class QWidget;

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // `filter` is "<description>|<pattern>", e.g. "DB File(*.tbn) |*.tbn".
  virtual QString ChooseExistingFile(QWidget* parent, const QString& filter) = 0;
  // A Yes/No question, No the default; true for Yes.
  virtual bool Confirm(QWidget* parent, const QString& caption, const QString& question) = 0;
};
