#pragma once
// The platform's Open dialog, showing only files of the kind's pattern, and its question box.
#include "ui/win32/FileChooser.h"

class OpenFileChooser final : public FileChooser {
 public:
  std::string ChooseExistingFile(HWND owner, const char* filter) override;
  bool Confirm(HWND owner, const char* caption, const char* question) override;
};
