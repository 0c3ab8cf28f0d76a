#pragma once
// Asks the operator for an existing file, and whether to send a file that
// the units will not take whole; tests answer them themselves.
#include <windows.h>

#include <string>

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // `filter`: "description |pattern". The chosen path, or "" when cancelled.
  virtual std::string ChooseExistingFile(HWND owner, const char* filter) = 0;
  // A Yes/No question, No the default; true for Yes.
  virtual bool Confirm(HWND owner, const char* caption, const char* question) = 0;
};
