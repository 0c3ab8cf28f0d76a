#pragma once
// The command line of the simulator's folder mode.
#include "UnitOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace unitsim {

struct CliOptions {
  bool help = false;
  bool version = false;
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
  // The help, in the words of the program as invoked.
  static std::string Usage(const std::string& program);
};

}  // namespace unitsim
