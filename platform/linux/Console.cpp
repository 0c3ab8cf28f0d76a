#include "platform/Console.h"

#include <unistd.h>
#include <csignal>
#include <initializer_list>
#include <mutex>

namespace platform {
namespace {

void (*interruptHandler)() = nullptr;

void OnSignal(int) { interruptHandler(); }

}  // namespace

void OnInterrupt(void (*handler)()) {
  interruptHandler = handler;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A line system stopping the station (SIGTERM, or its terminal gone) is
  // taken as Ctrl-C, so units are not left mid-file.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace platform
