#pragma once
// The operator's messages on standard error, in the window's words: a
// worker's message is printed after its row's name ("No 2.: ...", as the
// window's box names its row) and the worker goes on at once, since no one
// is there to press OK. Each message starts with the program's name, as the
// messages of command-line programs do, with the station's words after it.
#include "engine/OperatorMessages.h"

#include <mutex>
#include <ostream>
#include <string>

class ConsoleMessages final : public OperatorMessages {
 public:
  static constexpr const char* PREFIX = "plenwick-batch: ";

  // `quiet`: notes are dropped, errors still printed.
  ConsoleMessages(std::ostream& err, bool quiet) : err_(err), quiet_(quiet) {}
  void ShowMessage(std::uint8_t slot, const char* text) override;
  // One message, whole, on its own line(s); safe from any thread.
  void Print(const std::string& text);
  // What the operator may like to know but need not: the same as Print unless quiet.
  void Note(const std::string& text);

 private:
  std::mutex mutex_;
  std::ostream& err_;
  const bool quiet_;
};
