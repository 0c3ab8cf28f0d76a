#include "platform/Console.h"

#include <windows.h>

namespace platform {
namespace {

void (*interruptHandler)() = nullptr;

// How long the handler holds a closing console's process: Windows ends it
// once the handler returns, and gives it about five seconds in all.
constexpr DWORD CLOSE_GRACE_MS = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: interruptHandler(); return TRUE;
    case CTRL_CLOSE_EVENT:
      interruptHandler();
      interruptHandler();
      // The main thread ends the process as soon as the workers have stopped.
      ::Sleep(CLOSE_GRACE_MS);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void OnInterrupt(void (*handler)()) {
  interruptHandler = handler;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool OutputIsTerminal() {
  const ::HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetConsoleMode(out, &mode) == 0) return false;
  // The station's texts are UTF-8 (some are Korean).
  ::SetConsoleOutputCP(CP_UTF8);
  // A console that does not take them would show the sequences as text.
  return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Windows has no such signal: a write to a closed pipe fails by itself.
void IgnoreBrokenPipes() {}

}  // namespace platform
