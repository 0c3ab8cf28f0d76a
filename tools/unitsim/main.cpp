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

// Prepare and Plug share one try, so a unit that fails is reported on standard error and the
// caller goes on with the next. The "plugged" line is built from Plug's result, so it appears only
// once the plug has succeeded.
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
  // A status of 0 or more ends the program with that exit code; a negative one means carry on.
  if (const int status = unitsim::OptionScan::Begin(argc, argv, program, PLENWICK_VERSION, options); status >= 0)
    return status;

  unitsim::CommandLoop commands(program.c_str());
  if (!commands.Ready()) {
    std::perror((program + ": signalfd").c_str());
    return 1;
  }

  // Declared before the simulator, which is handed a pointer to it, so it is destroyed after the
  // simulator.
  ConsoleReporter reporter(options.recordDir);
  try {
    UnitSimulator simulator(options.root, &reporter);
    for (int i = 0; i < options.units; ++i) {
      PlugUnit(simulator, reporter, program, options.UnitName(i), options.unitOptions[static_cast<std::size_t>(i)]);
    }
    commands.Run({
        .plug =
            [&](const std::string& name, bool reset, bool busy) {
              // A copy of the common options, so the command's flags touch this plug only. They
              // can switch a setting on but not off: with busy set in the common options, a plain
              // plug command still gives a busy unit.
              UnitOptions unit = options.common;
              unit.resetMode = unit.resetMode || reset;
              unit.busy = unit.busy || busy;
              PlugUnit(simulator, reporter, program, name, unit);
            },
        .unplug =
            [&](const std::string& name) {
              // False tells the loop that no unit of this name is plugged, and Unplug is not
              // called.
              if (!simulator.IsPlugged(name)) return false;
              simulator.Unplug(name);
              return true;
            },
        .list =
            [&] {
              // One line per name, such as "A plugged blocks=3 files=1": the blocks are counted by
              // the simulator, the files by the reporter.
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
