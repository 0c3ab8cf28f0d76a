// unitsim: presents simulated units in a private device root for demos and
// manual trials, and plugs and unplugs them on commands read from standard input.
#include "CliOptions.h"
#include "ConsoleReporter.h"
#include "UnitSimulator.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

namespace {

using unitsim::ConsoleReporter;
using unitsim::UnitOptions;
using unitsim::UnitSimulator;

void PlugUnit(UnitSimulator& simulator, ConsoleReporter& reporter, const std::string& name,
              const UnitOptions& options) {
  try {
    reporter.Prepare(name);
    reporter.Print("plugged " + name + " " + simulator.Plug(name, options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unitsim: cannot plug %s: %s\n", name.c_str(), e.what());
  }
}

// Runs one line of input; false for quit.
bool RunCommand(const std::string& line, UnitSimulator& simulator, ConsoleReporter& reporter,
                const UnitOptions& common) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return true;
  const std::string& command = words[0];
  if (command == "quit" && words.size() == 1) return false;
  if (command == "list" && words.size() == 1) {
    for (const auto& name : simulator.Names()) {
      reporter.Print(name + (simulator.IsPlugged(name) ? " plugged" : " unplugged") +
                     " blocks=" + std::to_string(simulator.BlocksReceived(name)) +
                     " files=" + std::to_string(reporter.FilesReceived(name)));
    }
    return true;
  }
  if (command == "unplug" && words.size() == 2) {
    if (simulator.IsPlugged(words[1]))
      simulator.Unplug(words[1]);
    else
      std::fprintf(stderr, "unitsim: %s is not plugged\n", words[1].c_str());
    return true;
  }
  if (command == "plug" && words.size() >= 2) {
    UnitOptions options = common;
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (words[i] == "reset") {
        options.resetMode = true;
      } else if (words[i] == "busy") {
        options.busy = true;
      } else {
        std::fprintf(stderr, "unitsim: unknown plug option %s\n", words[i].c_str());
        return true;
      }
    }
    PlugUnit(simulator, reporter, words[1], options);
    return true;
  }
  std::fprintf(stderr, "unitsim: unknown command: %s\n", line.c_str());
  return true;
}

// Reads commands until quit, end of input or a termination signal.
void CommandLoop(int signalFd, UnitSimulator& simulator, ConsoleReporter& reporter, const UnitOptions& common) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      RunCommand(pending, simulator, reporter, common);  // a last line without its newline
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!RunCommand(line, simulator, reporter, common)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  unitsim::CliOptions options;
  std::string error;
  if (!options.Parse(argc, argv, error)) {
    std::fprintf(stderr, "unitsim: %s\n%s", error.c_str(), unitsim::CLI_USAGE);
    return 2;
  }
  if (options.help) {
    std::fputs(unitsim::CLI_USAGE, stdout);
    return 0;
  }

  // Blocked before any unit thread starts, so the signals reach only the
  // signalfd that the command loop waits on.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("unitsim: signalfd");
    return 1;
  }

  ConsoleReporter reporter(options.recordDir);
  try {
    UnitSimulator simulator(options.root, &reporter);
    for (int i = 0; i < options.units; ++i) {
      PlugUnit(simulator, reporter, options.UnitName(i), options.unitOptions[static_cast<std::size_t>(i)]);
    }
    CommandLoop(signalFd, simulator, reporter, options.common);
    // Unplugged here rather than by the destructor, so the reporter still
    // hears every unit go.
    for (const auto& name : simulator.Names()) simulator.Unplug(name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unitsim: %s\n", e.what());
    return 1;
  }
  ::close(signalFd);
  return 0;
}
