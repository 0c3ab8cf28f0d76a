#pragma once
// The console a station without a window runs in.
namespace platform {

// Calls `handler` for each interrupt: the operator's Ctrl-C, or the system
// stopping the process (Linux: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl-C,
// Ctrl-Break, and the console closing, which counts twice, since Windows ends
// the process shortly after: the units are stopped at once). `handler` must be
// async-signal-safe.
void OnInterrupt(void (*handler)());

// Whether standard output is a terminal, which gets live lines; on Windows
// this also lets the console take the terminal sequences that draw them.
bool OutputIsTerminal();

}  // namespace platform
