#pragma once
// The command line of the simulator's USB mode.
#include "EmulatedUsbUnit.h"

#include <string>
#include <vector>

namespace unitsim {

struct UsbCliOptions {
  static constexpr int MAX_UNITS = 15;

  bool help = false;
  bool version = false;
  int units = 3;
  std::string recordDir;
  // The frames and recording of every unit, as given for a later plug command.
  UsbUnitOptions common;
  // The options of the units plugged at start, by unit number.
  std::vector<UsbUnitOptions> unitOptions;

  // Fills the options from the arguments; false with `error` set when they are wrong.
  bool Parse(int argc, char** argv, std::string& error);
  // The help, in the words of the program as invoked.
  static std::string Usage(const std::string& program);
};

}  // namespace unitsim
