#pragma once
// The operator's messages on standard error, in the window's words: a
// worker's message is printed after its row's name ("No 2.: ...", as the
// window's box names its row) and the worker goes on at once, since no one
// is there to press OK.
#include "engine/OperatorMessages.h"

#include <mutex>
#include <ostream>
#include <string>

class ConsoleMessages final : public OperatorMessages {
 public:
  explicit ConsoleMessages(std::ostream& err) : err_(err) {}
  void ShowMessage(std::uint8_t slot, const char* text) override;
  // One message, whole, on its own line(s); safe from any thread.
  void Print(const std::string& text);

 private:
  std::mutex mutex_;
  std::ostream& err_;
};
