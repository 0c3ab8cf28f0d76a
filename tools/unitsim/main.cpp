// unitsim: presents simulated units in a private device root for demos and
// manual trials, and plugs and unplugs them on commands read from standard input.
#include "CliOptions.h"
#include "CommandLoop.h"
#include "ConsoleReporter.h"
#include "OptionScan.h"
#include "UnitSimulator.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

using unitsim::ConsoleReporter;
using unitsim::UnitOptions;
using unitsim::UnitSimulator;

void PlugUnit(UnitSimulator& simulator, ConsoleReporter& reporter, const std::string& program, const std::string& name,
              const UnitOptions& options) {
  try {
    reporter.Prepare(name);
    reporter.Print("plugged " + name + " " + simulator.Plug(name, options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot plug %s: %s\n", program.c_str(), name.c_str(), e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = unitsim::OptionScan::Program(argv[0]);
  unitsim::CliOptions options;
  std::string error;
  if (!options.Parse(argc, argv, error)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), error.c_str(), program.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(unitsim::CliOptions::Usage(program).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", program.c_str(), PLENWICK_VERSION);
    return 0;
  }

  unitsim::CommandLoop commands(program.c_str());
  if (!commands.Ready()) {
    std::perror((program + ": signalfd").c_str());
    return 1;
  }

  ConsoleReporter reporter(options.recordDir);
  try {
    UnitSimulator simulator(options.root, &reporter);
    for (int i = 0; i < options.units; ++i) {
      PlugUnit(simulator, reporter, program, options.UnitName(i), options.unitOptions[static_cast<std::size_t>(i)]);
    }
    commands.Run({
        .plug =
            [&](const std::string& name, bool reset, bool busy) {
              UnitOptions unit = options.common;
              unit.resetMode = unit.resetMode || reset;
              unit.busy = unit.busy || busy;
              PlugUnit(simulator, reporter, program, name, unit);
            },
        .unplug =
            [&](const std::string& name) {
              if (!simulator.IsPlugged(name)) return false;
              simulator.Unplug(name);
              return true;
            },
        .list =
            [&] {
              for (const auto& name : simulator.Names())
                reporter.Print(name + (simulator.IsPlugged(name) ? " plugged" : " unplugged") +
                               " blocks=" + std::to_string(simulator.BlocksReceived(name)) +
                               " files=" + std::to_string(reporter.FilesReceived(name)));
            },
    });
    // Unplugged here rather than by the destructor, so the reporter still
    // hears every unit go.
    for (const auto& name : simulator.Names()) simulator.Unplug(name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
    return 1;
  }
  return 0;
}
