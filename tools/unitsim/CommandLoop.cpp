/*
 * Turns lines of standard input into calls on the caller's three callbacks. Run waits for input
 * and signals together, gathers bytes until a newline completes a line and passes it to RunLine,
 * whose false ends the loop. The callbacks run on Run's own thread, so a slow one delays both
 * later commands and the answer to a signal.
 */
#include "CommandLoop.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <vector>

namespace unitsim {

CommandLoop::CommandLoop(const char* program) : program_(program) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A signalfd receives only blocked signals; left unblocked, SIGINT would still take its default
  // action and end the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
}

CommandLoop::~CommandLoop() {
  if (signalFd_ >= 0) ::close(signalFd_);
}

void CommandLoop::Run(const Units& units) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Signals come before input, so a signal ends the loop without running the commands still
    // waiting.
    if (fds[1].revents & POLLIN) return;
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      RunLine(pending, units);  // a last line without its newline
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    // One read may bring several lines or part of one: "list\nunpl" runs list and leaves "unpl"
    // for the next read.
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!RunLine(line, units)) return;
    }
  }
}

bool CommandLoop::RunLine(const std::string& line, const Units& units) const {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return true;
  const std::string& command = words[0];
  if (command == "quit" && words.size() == 1) return false;
  if (command == "list" && words.size() == 1) {
    units.list();
    return true;
  }
  if (command == "unplug" && words.size() == 2) {
    if (!units.unplug(words[1])) std::fprintf(stderr, "%s: %s is not plugged\n", program_, words[1].c_str());
    return true;
  }
  if (command == "plug" && words.size() >= 2) {
    bool reset = false;
    bool busy = false;
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (words[i] == "reset") {
        reset = true;
      } else if (words[i] == "busy") {
        busy = true;
      } else {
        // An unknown option returns before the plug call, so nothing is plugged.
        std::fprintf(stderr, "%s: unknown plug option %s\n", program_, words[i].c_str());
        return true;
      }
    }
    units.plug(words[1], reset, busy);
    return true;
  }
  std::fprintf(stderr, "%s: unknown command: %s\n", program_, line.c_str());
  return true;
}

}  // namespace unitsim
