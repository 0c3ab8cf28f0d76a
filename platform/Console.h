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

// A write to a pipe whose reader has gone (a unit pulled, or the program
// reading the station's output ended) fails instead of ending the process.
// Front ends call it first thing, before anything they write can meet a
// closed pipe.
void IgnoreBrokenPipes();

}  // namespace platform
