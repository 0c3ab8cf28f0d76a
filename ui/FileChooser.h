#pragma once
// Asks the operator for one existing file; an empty result means Cancel.
// The window takes it as a seam so tests can answer in the operator's place.
#include <QString>

class QWidget;

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // `filter` is "<description>|<pattern>", e.g. "DB File(*.tbn) |*.tbn".
  virtual QString ChooseExistingFile(QWidget* parent, const QString& filter) = 0;
};
