#include "cli/ConsoleMessages.h"

void ConsoleMessages::Print(const std::string& text) {
  std::lock_guard lock(mutex_);
  err_ << text;
  if (text.empty() || text.back() != '\n') err_ << '\n';
  err_.flush();
}
