#pragma once
// A status row's texts and bar as a window shows them.
#include <string>

class RowView {
 public:
  virtual ~RowView() = default;
  virtual void SetKindText(int slot, const std::string& text) = 0;
  virtual void SetSizeText(int slot, const std::string& text) = 0;
  virtual void SetBar(int slot, int position) = 0;
};
