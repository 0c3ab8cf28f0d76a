// plenwick-batch: the station without a window.
#include "cli/BatchCli.h"
#include "platform/SystemClock.h"

#include <unistd.h>
#include <csignal>
#include <iostream>

namespace {

InterruptCounter* interrupts = nullptr;

void OnInterrupt(int) { interrupts->Raise(); }

}  // namespace

int main(int argc, char** argv) {
  InterruptCounter counter;
  interrupts = &counter;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A line system stopping the station (SIGTERM, or its terminal gone) is
  // taken as Ctrl-C, so units are not left mid-file.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  platform::SystemClock clock;
  return BatchCli::Main(argc, argv, clock, std::cout, std::cerr, counter, ::isatty(STDOUT_FILENO) == 1);
}
