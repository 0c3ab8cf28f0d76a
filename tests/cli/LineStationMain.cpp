// A line station of its own: plenwick-batch as it runs on a line PC, on
// simulated units it plugs in its own device root, its fixed pauses in
// virtual time. Its records go where its settings (or its arguments) say, as
// the product's do.
//   line_station DEVICE_ROOT UNITS [plenwick-batch arguments...]
// Each unit of the simulator stays plugged, so in line mode (--repeat) the
// station waits after its batch until it is ended.
#include "cli/BatchCli.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/VirtualClock.h"
#include "tools/unitsim/UnitSimulator.h"

#include <cstdlib>
#include <iostream>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  unitsim::UnitSimulator sim(argv[1]);
  for (int i = 0; i < std::atoi(argv[2]); ++i) sim.Plug(testsupport::UnitName(i));
  std::vector<const char*> args = {"plenwick-batch", "--device-root", argv[1]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);  // as main gets them
  testsupport::VirtualClock clock;
  InterruptCounter interrupts;
  return BatchCli::Main(static_cast<int>(args.size()) - 1, args.data(), clock, std::cout, std::cerr, interrupts, false);
}
