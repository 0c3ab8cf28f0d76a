/*
 * Turns the command line into settings for the units plugged at start, in two passes. Parse takes
 * the options in whatever order they come and sets reset numbers and faults aside; FitUnits
 * applies them last, when the unit count and the shared settings are final. Help and version end
 * parsing early with true, before the root is required and before unitOptions is filled, so a
 * caller has to look at those two flags first.
 */
#include "CliOptions.h"

#include "OptionScan.h"

#include <string_view>

namespace unitsim {
namespace {

constexpr int MAX_UNITS_AT_START = 1000;

// Options with a short form answer with their letter. The long-only ones start at 256, above every
// character code, so the two groups cannot collide in the switch.
enum Answer { HELP = 'h', VERSION = 'V', ROOT = 256, UNITS, RESET, RECORD, FAULT, RATE };

// The entry of nulls marks the end of the table for getopt_long.
constexpr option OPTIONS[] = {{"root", required_argument, nullptr, ROOT},
                              {"units", required_argument, nullptr, UNITS},
                              {"reset", required_argument, nullptr, RESET},
                              {"record", required_argument, nullptr, RECORD},
                              {"fault", required_argument, nullptr, FAULT},
                              {"rate", required_argument, nullptr, RATE},
                              {"help", no_argument, nullptr, HELP},
                              {"version", no_argument, nullptr, VERSION},
                              {nullptr, 0, nullptr, 0}};

// A fault as typed, held until the unit count is known; neither the number's range nor the text
// has been checked yet.
struct Fault {
  std::uint64_t unit;
  std::string what;
};

// Applies "unplug=BLOCKS", "stall[=BLOCKS]", "never-answer", "stray-reply" or "busy".
bool ApplyFault(std::string_view what, UnitOptions& options) {
  std::uint64_t blocks = 0;
  if (what == "never-answer") {
    options.neverAnswer = true;
  } else if (what == "stray-reply") {
    options.strayReply = true;
  } else if (what == "busy") {
    options.busy = true;
  } else if (what == "stall") {
    options.stallAfterBlocks = 0;
  } else if (what.starts_with("stall=") && OptionScan::Number(what.substr(6), blocks)) {
    // Cutting six characters removes "stall=", so "stall=100" gives 100. A count that does not
    // parse fails this condition and ends in the final else, refused like an unknown name.
    options.stallAfterBlocks = static_cast<std::int64_t>(blocks);
  } else if (what.starts_with("unplug=") && OptionScan::Number(what.substr(7), blocks)) {
    options.unplugAfterBlocks = static_cast<std::int64_t>(blocks);
  } else {
    return false;
  }
  return true;
}

// What the options give the units plugged at start, once all of them are read.
bool FitUnits(CliOptions& o, const std::vector<std::uint64_t>& resetUnits, const std::vector<Fault>& faults,
              std::string& error) {
  o.common.record = !o.recordDir.empty();  // without a record folder nothing reads the bytes
  // Each unit gets its own copy of the shared settings. This has to follow the record flag and the
  // link rate, and precede the loops below, which change single copies.
  o.unitOptions.assign(static_cast<std::size_t>(o.units), o.common);
  for (const auto unit : resetUnits) {
    // Units count from 0, so with three units 2 is the last one accepted and 3 is refused; with no
    // units every number is.
    if (unit >= o.unitOptions.size()) {
      error = "--reset names unit " + std::to_string(unit) + " of " + std::to_string(o.units);
      return false;
    }
    o.unitOptions[unit].resetMode = true;
  }
  for (const auto& fault : faults) {
    if (fault.unit >= o.unitOptions.size()) {
      error = "--fault names unit " + std::to_string(fault.unit) + " of " + std::to_string(o.units);
      return false;
    }
    // Faults of different kinds given for one unit add up, since each sets its own field; for a
    // repeated kind the later one wins.
    if (!ApplyFault(fault.what, o.unitOptions[fault.unit])) {
      error = "unknown fault: " + fault.what;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string CliOptions::Usage(const std::string& program) {
  // As wide as the program name; with the seven blanks matching "Usage: ", it lines the second row
  // of options up under the first.
  const std::string indent(program.size(), ' ');
  return "Usage: " + program + " --root DIR [--units N] [--reset LIST] [--record DIR] [--fault N:FAULT]...\n" +
         "       " + indent + " [--rate BYTES_PER_SECOND]\n" + "  or:  " + program + " --help | --version\n" +
         "Presents simulated units as folders in a private device root, for demos and manual trials,\n"
         "and plugs and unplugs them on commands read from standard input.\n"
         "\n"
         "      --root DIR       private device root (the class folder is made inside it); required\n"
         "      --units N        units plugged at start, named unit-00, unit-01, ... (default 3)\n"
         "      --reset LIST     comma-separated unit numbers that start in reset mode\n"
         "      --record DIR     write DIR/<unit>/stream.bin, <nn>-<KIND>.bin per received file,\n"
         "                       violations.txt\n"
         "      --fault N:FAULT  a fault of unit N at start (repeatable); FAULT is one of\n"
         "                         unplug=BLOCKS   unplugs itself after BLOCKS data blocks\n"
         "                         stall[=BLOCKS]  stops reading and answering after BLOCKS data\n"
         "                                         blocks (none: from the start)\n"
         "                         never-answer    takes commands but never replies\n"
         "                         stray-reply     a reply already waits in its IN pipe when plugged\n"
         "                         busy            cannot be opened\n"
         "      --rate B         link rate of every unit in bytes per second (default unthrottled)\n"
         "  -h, --help           display this help and exit\n"
         "  -V, --version        output version information and exit\n"
         "\n"
         "Commands on standard input, one per line:\n"
         "  plug NAME [reset] [busy] | unplug NAME | list | quit\n"
         "End of input, SIGINT or SIGTERM unplugs every unit and exits.\n";
}

bool CliOptions::Parse(int argc, char** argv, std::string& error) {
  std::vector<std::uint64_t> resetUnits;
  std::vector<Fault> faults;
  std::uint64_t number = 0;
  OptionScan scan(argc, argv, OPTIONS);
  for (int answer; (answer = scan.Next(error)) != -1;) {
    // Options without an argument have a null value, and a string_view must not be built from a
    // null pointer.
    const std::string_view value = scan.Value() != nullptr ? scan.Value() : "";
    switch (answer) {
      // No message is set here, because Next was handed the error text to fill.
      case 0: return false;
      case HELP: help = true; return true;
      case VERSION: version = true; return true;
      case ROOT: root = value; break;
      case UNITS:
        // Zero is allowed and plugs nothing at start. The upper limit also keeps the cast to int
        // below in range.
        if (!OptionScan::Number(value, number) || number > MAX_UNITS_AT_START) {
          error = "--units takes a number from 0 to " + std::to_string(MAX_UNITS_AT_START);
          return false;
        }
        units = static_cast<int>(number);
        break;
      case RESET:
        if (!OptionScan::Numbers(value, resetUnits)) {
          error = "--reset takes comma-separated unit numbers";
          return false;
        }
        break;
      case RECORD: recordDir = value; break;
      case FAULT: {
        const auto colon = value.find(':');
        // The first colon splits the value: "2:unplug=50" is unit 2 with the text "unplug=50". A
        // wrong fault name still passes here and is reported by FitUnits.
        if (colon == std::string_view::npos || !OptionScan::Number(value.substr(0, colon), number)) {
          error = "--fault takes N:FAULT";
          return false;
        }
        faults.push_back({number, std::string(value.substr(colon + 1))});
        break;
      }
      case RATE:
        if (!OptionScan::Number(value, number)) {
          error = "--rate takes bytes per second";
          return false;
        }
        common.linkRate = number;
        break;
    }
  }
  if (root.empty()) {
    error = "--root is required";
    return false;
  }
  return FitUnits(*this, resetUnits, faults, error);
}

std::string CliOptions::UnitName(int number) const {
  // The width follows the highest start number, not the count: 100 units end at 99 and keep two
  // digits, while 101 end at 100 and get three. Names of the start units therefore sort in numeric
  // order.
  int width = 2;
  for (int last = units - 1; last >= 100; last /= 10) ++width;
  std::string digits = std::to_string(number);
  // Unit 7 of 101 becomes "unit-007". The comparison guards the unsigned subtraction, which would
  // wrap for a number longer than the width; such a number stays unpadded.
  if (digits.size() < static_cast<std::size_t>(width)) digits.insert(0, width - digits.size(), '0');
  return "unit-" + digits;
}

}  // namespace unitsim
