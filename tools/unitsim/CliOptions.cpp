#include "CliOptions.h"

#include <charconv>
#include <string_view>

namespace unitsim {
namespace {

constexpr int MAX_UNITS_AT_START = 1000;

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc{} && result.ptr == end;
}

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
  } else if (what.starts_with("stall=") && ParseNumber(what.substr(6), blocks)) {
    options.stallAfterBlocks = static_cast<std::int64_t>(blocks);
  } else if (what.starts_with("unplug=") && ParseNumber(what.substr(7), blocks)) {
    options.unplugAfterBlocks = static_cast<std::int64_t>(blocks);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool CliOptions::Parse(int argc, char** argv, std::string& error) {
  std::vector<std::uint64_t> resetUnits;
  std::vector<Fault> faults;
  std::uint64_t rate = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    }
    if (arg != "--root" && arg != "--units" && arg != "--reset" && arg != "--record" && arg != "--fault" &&
        arg != "--rate") {
      error = "unknown option: " + std::string(arg);
      return false;
    }
    if (i + 1 >= argc) {
      error = std::string(arg) + " needs a value";
      return false;
    }
    const std::string_view value = argv[++i];
    std::uint64_t number = 0;
    if (arg == "--root") {
      root = value;
    } else if (arg == "--units") {
      if (!ParseNumber(value, number) || number > MAX_UNITS_AT_START) {
        error = "--units takes a number from 0 to " + std::to_string(MAX_UNITS_AT_START);
        return false;
      }
      units = static_cast<int>(number);
    } else if (arg == "--reset") {
      for (std::string_view rest = value; !rest.empty();) {
        const auto comma = rest.find(',');
        if (!ParseNumber(rest.substr(0, comma), number)) {
          error = "--reset takes comma-separated unit numbers";
          return false;
        }
        resetUnits.push_back(number);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      }
    } else if (arg == "--record") {
      recordDir = value;
    } else if (arg == "--fault") {
      const auto colon = value.find(':');
      if (colon == std::string_view::npos || !ParseNumber(value.substr(0, colon), number)) {
        error = "--fault takes N:FAULT";
        return false;
      }
      faults.push_back({number, std::string(value.substr(colon + 1))});
    } else if (arg == "--rate" && !ParseNumber(value, rate)) {
      error = "--rate takes bytes per second";
      return false;
    }
  }
  if (root.empty()) {
    error = "--root is required";
    return false;
  }

  common.linkRate = rate;
  common.record = !recordDir.empty();  // without a record folder nothing reads the bytes
  unitOptions.assign(static_cast<std::size_t>(units), common);
  for (const auto unit : resetUnits) {
    if (unit >= unitOptions.size()) {
      error = "--reset names unit " + std::to_string(unit) + " of " + std::to_string(units);
      return false;
    }
    unitOptions[unit].resetMode = true;
  }
  for (const auto& fault : faults) {
    if (fault.unit >= unitOptions.size()) {
      error = "--fault names unit " + std::to_string(fault.unit) + " of " + std::to_string(units);
      return false;
    }
    if (!ApplyFault(fault.what, unitOptions[fault.unit])) {
      error = "unknown fault: " + fault.what;
      return false;
    }
  }
  return true;
}

std::string CliOptions::UnitName(int number) const {
  int width = 2;
  for (int last = units - 1; last >= 100; last /= 10) ++width;
  std::string digits = std::to_string(number);
  if (digits.size() < static_cast<std::size_t>(width)) digits.insert(0, width - digits.size(), '0');
  return "unit-" + digits;
}

}  // namespace unitsim
