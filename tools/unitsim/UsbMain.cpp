// unitsim-usb: plays units as emulated USB devices in a umockdev testbed for
// the demo and manual trials, and plugs and unplugs them on commands read
// from standard input. Runs under umockdev's preload library; the station
// joins the testbed with the same preload and UMOCKDEV_DIR.
#include "CommandLoop.h"
#include "ConsoleReporter.h"
#include "UsbTestbed.h"

#include <algorithm>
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

  unitsim::CommandLoop commands("unitsim-usb");
  if (!commands.Ready()) {
    std::perror("unitsim-usb: signalfd");
    return 1;
  }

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
    commands.Run({
        .plug =
            [&](const std::string& port, bool reset, bool busy) {
              unitsim::UsbUnitOptions options = common;
              options.unit.resetMode = options.unit.resetMode || reset;
              options.unit.busy = options.unit.busy || busy;
              Plug(bed, reporter, port, options);
              if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
            },
        .unplug =
            [&](const std::string& port) {
              if (!bed.IsPlugged(port)) return false;
              bed.Unplug(port);
              return true;
            },
        .list =
            [&] {
              for (const auto& port : ports)
                reporter.Print(port + (bed.IsPlugged(port) ? " plugged" : " unplugged") +
                               " blocks=" + std::to_string(bed.BlocksReceived(port)) +
                               " files=" + std::to_string(reporter.FilesReceived(port)));
            },
    });
    for (const auto& port : ports) bed.Unplug(port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unitsim-usb: %s\n", e.what());
    return 1;
  }
  return 0;
}
