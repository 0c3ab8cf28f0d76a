#pragma once
// The command line of the unitsim program.
#include "UnitOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace unitsim {

inline constexpr const char* CLI_USAGE =
    "usage: unitsim --root DIR [--units N] [--reset LIST] [--record DIR] [--fault N:FAULT]...\n"
    "               [--rate BYTES_PER_SECOND]\n"
    "  --root DIR       private device root (the class folder is made inside it)\n"
    "  --units N        units plugged at start, named unit-00, unit-01, ... (default 3)\n"
    "  --reset LIST     comma-separated unit numbers that start in reset mode\n"
    "  --record DIR     write DIR/<unit>/stream.bin, <nn>-<KIND>.bin per received file, violations.txt\n"
    "  --fault N:FAULT  N:unplug=BLOCKS, N:stall[=BLOCKS], N:never-answer or N:busy (repeatable)\n"
    "  --rate B         link rate of every unit in bytes per second (default unthrottled)\n"
    "commands on standard input, one per line:\n"
    "  plug NAME [reset] [busy] | unplug NAME | list | quit\n"
    "end of input, SIGINT or SIGTERM unplugs every unit and exits.\n";

struct CliOptions {
  bool help = false;
  std::string root;
  int units = 3;
  std::string recordDir;
  // The link rate and recording of every unit, as given for a later plug command.
  UnitOptions common;
  // The options of the units plugged at start, by unit number.
  std::vector<UnitOptions> unitOptions;

  // Fills the options from the arguments; false with `error` set when they are wrong.
  bool Parse(int argc, char** argv, std::string& error);
  // "unit-00" and so on, zero-padded so that bytewise order is numeric order.
  std::string UnitName(int number) const;
};

}  // namespace unitsim
