// plenwick-batch: the station without a window.
#include "cli/BatchCli.h"
#include "platform/Console.h"
#include "platform/SystemClock.h"

#include <iostream>

namespace {

InterruptCounter* interrupts = nullptr;

void OnInterrupt() { interrupts->Raise(); }

}  // namespace

int main(int argc, char** argv) {
  // A reader of the output that goes away stops that output, never a unit.
  platform::IgnoreBrokenPipes();
  InterruptCounter counter;
  interrupts = &counter;
  platform::OnInterrupt(OnInterrupt);
  platform::SystemClock clock;
  return BatchCli::Main(argc, argv, clock, std::cout, std::cerr, counter, platform::OutputIsTerminal());
}
