#pragma once
// The console a station without a window runs in.
namespace platform {

// Calls `handler` for each interrupt: the operator's Ctrl-C, or the system
// stopping the process (Linux: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl-C,
// Ctrl-Break, and the console closing, which counts twice, since Windows ends
// the process shortly after: the units are stopped at once). `handler` must be
// async-signal-safe.
void OnInterrupt(void (*handler)());

// Whether standard output is a terminal, which gets live lines. On Windows
// this also sets the console to show UTF-8 text and to take the terminal
// sequences that draw the lines; a console that cannot take them counts as
// none.
bool OutputIsTerminal();

}  // namespace platform
