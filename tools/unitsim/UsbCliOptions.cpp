/*
 * Turns the arguments into UsbCliOptions. Parse first goes through the command line, checking
 * numbers against their ranges and setting the --reset list aside; only then does it build
 * unitOptions, one copy of the common settings per starting unit, and mark the units that start in
 * reset mode. The order of the options on the line therefore does not matter to the result.
 */
#include "UsbCliOptions.h"

#include "OptionScan.h"

namespace unitsim {
namespace {

// A frame length or an OUT packet count beyond this models no bus.
constexpr std::uint64_t MAX_FRAME_SETTING = 100000;

// Options without a short form start at 256, above any character code, so they cannot clash with
// 'h' and 'V'; 0 is left for a failed scan.
enum Answer { HELP = 'h', VERSION = 'V', UNITS = 256, RESET, RECORD, FRAME_MS, SLOTS };

// The all-zero entry ends the table for getopt_long and must stay last.
constexpr option OPTIONS[] = {
    {"units", required_argument, nullptr, UNITS},   {"reset", required_argument, nullptr, RESET},
    {"record", required_argument, nullptr, RECORD}, {"frame-ms", required_argument, nullptr, FRAME_MS},
    {"slots", required_argument, nullptr, SLOTS},   {"help", no_argument, nullptr, HELP},
    {"version", no_argument, nullptr, VERSION},     {nullptr, 0, nullptr, 0}};

// Leaves target as it was on failure. The upper bound must fit an int, or the cast would change
// the number.
bool Setting(const char* value, std::uint64_t least, std::uint64_t most, int& target) {
  std::uint64_t number = 0;
  if (!OptionScan::Number(value, number) || number < least || number > most) return false;
  target = static_cast<int>(number);
  return true;
}

}  // namespace

// The default 3 and the limit 15 are typed out in the text, so a change to units or MAX_UNITS must
// be repeated here.
std::string UsbCliOptions::Usage(const std::string& program) {
  return "Usage: " + program + " [--units N] [--reset LIST] [--record DIR] [--frame-ms MS] [--slots N]\n" +
         "  or:  " + program + " --help | --version\n" +
         "Plays units as emulated USB devices in a umockdev testbed, for demos and manual trials, and\n"
         "plugs and unplugs them on commands read from standard input. Runs under umockdev's preload.\n"
         "\n"
         "      --units N      units plugged at start at ports 1-1, 1-2, ... (default 3, at most 15)\n"
         "      --reset LIST   comma-separated unit numbers that start in reset mode\n"
         "      --record DIR   write DIR/<port>/stream.bin, <nn>-<KIND>.bin per received file,\n"
         "                     violations.txt\n"
         "      --frame-ms MS  model full-speed frames of this length (default 0: every transfer ends\n"
         "                     at once)\n"
         "      --slots N      OUT packets per frame (default 19)\n"
         "  -h, --help         display this help and exit\n"
         "  -V, --version      output version information and exit\n"
         "\n"
         "Prints \"testbed DIR\" first; run the station with the same LD_PRELOAD, UMOCKDEV_DIR=DIR and\n"
         "--units usb:fff0:0001. Commands on standard input, one per line:\n"
         "  plug PORT [reset] [busy] | unplug PORT | list | quit\n";
}

bool UsbCliOptions::Parse(int argc, char** argv, std::string& error) {
  std::vector<std::uint64_t> reset;
  OptionScan scan(argc, argv, OPTIONS);
  for (int answer; (answer = scan.Next(error)) != -1;) {
    const char* value = scan.Value() != nullptr ? scan.Value() : "";
    switch (answer) {
      case 0: return false;
      // Ends the scan at once: later arguments go unchecked and unitOptions stays empty.
      case HELP: help = true; return true;
      case VERSION: version = true; return true;
      case UNITS:
        if (!Setting(value, 0, MAX_UNITS, units)) {
          error = "--units takes a number from 0 to " + std::to_string(MAX_UNITS);
          return false;
        }
        break;
      case RESET:
        if (!OptionScan::Numbers(value, reset)) {
          error = "--reset takes comma-separated unit numbers";
          return false;
        }
        break;
      case RECORD: recordDir = value; break;
      case FRAME_MS:
        if (!Setting(value, 0, MAX_FRAME_SETTING, common.frameMs)) {
          error = "--frame-ms takes a number of milliseconds";
          return false;
        }
        break;
      case SLOTS:
        if (!Setting(value, 1, MAX_FRAME_SETTING, common.slotsPerFrame)) {
          error = "--slots takes a number of packets from 1";
          return false;
        }
        break;
    }
  }
  // Set before common is copied, and kept in common so that units plugged by a later command
  // record too.
  common.unit.record = !recordDir.empty();
  unitOptions.assign(static_cast<std::size_t>(units), common);
  // Checked only now because --units may follow --reset. Numbers count from 0: with --units 3,
  // --reset 0,2 marks ports 1-1 and 1-3, while --reset 3 is refused.
  for (const auto unit : reset) {
    if (unit >= unitOptions.size()) {
      error = "--reset names unit " + std::to_string(unit) + " of " + std::to_string(units);
      return false;
    }
    unitOptions[unit].unit.resetMode = true;
  }
  return true;
}

}  // namespace unitsim
