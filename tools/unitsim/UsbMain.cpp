// unitsim-usb: plays units as emulated USB devices in a umockdev testbed for
// the demo and manual trials, and plugs and unplugs them on commands read
// from standard input. Runs under umockdev's preload library; the station
// joins the testbed with the same preload and UMOCKDEV_DIR.
#include "CommandLoop.h"
#include "ConsoleReporter.h"
#include "OptionScan.h"
#include "UsbCliOptions.h"
#include "UsbTestbed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

void Plug(unitsim::UsbTestbed& bed, unitsim::ConsoleReporter& reporter, const std::string& program,
          const std::string& port, const unitsim::UsbUnitOptions& options) {
  try {
    reporter.Prepare(port);
    reporter.Print("plugged " + port + " " + bed.Plug(port, options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot plug %s: %s\n", program.c_str(), port.c_str(), e.what());
  }
}

// Plugs the units of the options and serves the commands until the loop ends; the exit status.
int Serve(const unitsim::UsbCliOptions& options, const std::string& program, unitsim::CommandLoop& commands) {
  unitsim::ConsoleReporter reporter(options.recordDir);
  try {
    unitsim::UsbTestbed bed(&reporter);
    reporter.Print(std::string("testbed ") + std::getenv("UMOCKDEV_DIR"));
    std::vector<std::string> ports;
    for (int i = 0; i < options.units; ++i) {
      ports.push_back("1-" + std::to_string(i + 1));
      Plug(bed, reporter, program, ports.back(), options.unitOptions[static_cast<std::size_t>(i)]);
    }
    reporter.Print("ready");
    commands.Run({
        .plug =
            [&](const std::string& port, bool reset, bool busy) {
              unitsim::UsbUnitOptions unit = options.common;
              unit.unit.resetMode = unit.unit.resetMode || reset;
              unit.unit.busy = unit.unit.busy || busy;
              Plug(bed, reporter, program, port, unit);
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
    std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = unitsim::OptionScan::Program(argv[0]);
  unitsim::UsbCliOptions options;
  if (const int status = unitsim::OptionScan::Begin(argc, argv, program, PLENWICK_VERSION, options); status >= 0)
    return status;
  unitsim::CommandLoop commands(program.c_str());
  if (!commands.Ready()) {
    std::perror((program + ": signalfd").c_str());
    return 1;
  }
  return Serve(options, program, commands);
}
