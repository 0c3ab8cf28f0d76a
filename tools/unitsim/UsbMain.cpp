// unitsim-usb: plays units as emulated USB devices in a umockdev testbed for
// the demo and manual trials, and plugs and unplugs them on commands read
// from standard input. Runs under umockdev's preload library; the station
// joins the testbed with the same preload and UMOCKDEV_DIR.
#include "ConsoleReporter.h"
#include "UsbTestbed.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* USAGE =
    "usage: unitsim-usb [--units N] [--reset LIST] [--record DIR] [--frame-ms MS] [--slots N]\n"
    "  --units N      units plugged at start at ports 1-1, 1-2, ... (default 3, at most 15)\n"
    "  --reset LIST   comma-separated unit numbers that start in reset mode\n"
    "  --record DIR   write DIR/<port>/stream.bin, <nn>-<KIND>.bin per received file, violations.txt\n"
    "  --frame-ms MS  model full-speed frames of this length (default 0: every transfer ends at once)\n"
    "  --slots N      OUT packets per frame (default 19)\n"
    "Prints \"testbed DIR\" first; run the station with the same LD_PRELOAD, UMOCKDEV_DIR=DIR and\n"
    "--units usb:fff0:0001. Commands on standard input, one per line:\n"
    "  plug PORT [reset] [busy] | unplug PORT | list | quit\n";

bool Number(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 100000) return false;
  value = static_cast<int>(v);
  return true;
}

void Plug(unitsim::UsbTestbed& bed, unitsim::ConsoleReporter& reporter, const std::string& port,
          const unitsim::UsbUnitOptions& options) {
  try {
    reporter.Prepare(port);
    reporter.Print("plugged " + port + " " + bed.Plug(port, options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unitsim-usb: cannot plug %s: %s\n", port.c_str(), e.what());
  }
}

// Runs one line of input; false for quit.
bool RunCommand(const std::string& line, unitsim::UsbTestbed& bed, unitsim::ConsoleReporter& reporter,
                const unitsim::UsbUnitOptions& common, std::vector<std::string>& ports) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return true;
  if (words[0] == "quit" && words.size() == 1) return false;
  if (words[0] == "list" && words.size() == 1) {
    for (const auto& port : ports)
      reporter.Print(port + (bed.IsPlugged(port) ? " plugged" : " unplugged") +
                     " blocks=" + std::to_string(bed.BlocksReceived(port)) +
                     " files=" + std::to_string(reporter.FilesReceived(port)));
    return true;
  }
  if (words[0] == "unplug" && words.size() == 2) {
    if (bed.IsPlugged(words[1]))
      bed.Unplug(words[1]);
    else
      std::fprintf(stderr, "unitsim-usb: %s is not plugged\n", words[1].c_str());
    return true;
  }
  if (words[0] == "plug" && words.size() >= 2) {
    unitsim::UsbUnitOptions options = common;
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (words[i] == "reset")
        options.unit.resetMode = true;
      else if (words[i] == "busy")
        options.unit.busy = true;
      else {
        std::fprintf(stderr, "unitsim-usb: unknown plug option %s\n", words[i].c_str());
        return true;
      }
    }
    Plug(bed, reporter, words[1], options);
    if (std::find(ports.begin(), ports.end(), words[1]) == ports.end()) ports.push_back(words[1]);
    return true;
  }
  std::fprintf(stderr, "unitsim-usb: unknown command: %s\n", line.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int units = 3;
  std::string recordDir;
  std::vector<int> reset;
  unitsim::UsbUnitOptions common;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    if (ok && arg == "--units")
      ok = Number(value, units) && units <= 15;
    else if (ok && arg == "--record")
      recordDir = value;
    else if (ok && arg == "--frame-ms")
      ok = Number(value, common.frameMs);
    else if (ok && arg == "--slots")
      ok = Number(value, common.slotsPerFrame) && common.slotsPerFrame > 0;
    else if (ok && arg == "--reset") {
      std::stringstream list(value);
      for (std::string item; ok && std::getline(list, item, ',');) {
        int n = 0;
        ok = Number(item.c_str(), n);
        reset.push_back(n);
      }
    } else
      ok = false;
    if (!ok) {
      std::fprintf(stderr, "unitsim-usb: bad option %s\n%s", arg.c_str(), USAGE);
      return 2;
    }
    ++i;
  }
  common.unit.record = !recordDir.empty();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

  unitsim::ConsoleReporter reporter(recordDir);
  try {
    unitsim::UsbTestbed bed(&reporter);
    reporter.Print(std::string("testbed ") + std::getenv("UMOCKDEV_DIR"));
    std::vector<std::string> ports;
    for (int i = 0; i < units; ++i) {
      unitsim::UsbUnitOptions options = common;
      options.unit.resetMode = std::find(reset.begin(), reset.end(), i) != reset.end();
      ports.push_back("1-" + std::to_string(i + 1));
      Plug(bed, reporter, ports.back(), options);
    }
    reporter.Print("ready");
    std::string pending;
    char buffer[4096];
    for (bool running = true; running;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents & POLLIN) break;
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto nl = pending.find('\n'); running && nl != std::string::npos; nl = pending.find('\n')) {
        running = RunCommand(pending.substr(0, nl), bed, reporter, common, ports);
        pending.erase(0, nl + 1);
      }
    }
    for (const auto& port : ports) bed.Unplug(port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unitsim-usb: %s\n", e.what());
    return 1;
  }
  return 0;
}
