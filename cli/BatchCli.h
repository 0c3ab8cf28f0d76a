#pragma once
// plenwick-batch as a function of its arguments: what main runs, and what
// tests run in-process with a virtual clock, string streams and interrupts
// raised by hand.
#include "cli/InterruptCounter.h"
#include "platform/Clock.h"

#include <ostream>

class BatchCli {
 public:
  // The exit status.
  static int Main(int argc, const char* const* argv, platform::Clock& clock, std::ostream& out, std::ostream& err,
                  InterruptCounter& interrupts, bool terminal);
};
