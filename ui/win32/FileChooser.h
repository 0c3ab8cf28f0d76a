#pragma once
// Asks the operator for an existing file; tests answer it themselves.
#include <windows.h>

#include <string>

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // `filter`: "description |pattern". The chosen path, or "" when cancelled.
  virtual std::string ChooseExistingFile(HWND owner, const char* filter) = 0;
};
