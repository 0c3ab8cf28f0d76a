/*
 * Picks the unit source options out of the command line, as "--units=X" or "--units X", and passes
 * over every other argument without an error.
 */
#include "ui/SourceOptions.h"

#include <cstring>
#include <tuple>

bool SourceOptions::Parse(int argc, char** argv, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    for (auto [name, value, given] : {std::tuple{"--units", &units_, &hasUnits_},
                                      std::tuple{"--device-root", &deviceRoot_, &hasDeviceRoot_}}) {
      const std::size_t n = std::strlen(name);
      // The character after the name must end it or be '=', so "--unitsX" does not match.
      if (std::strncmp(arg, name, n) != 0 || (arg[n] != '\0' && arg[n] != '=')) continue;
      // The flag, not the value, marks an option as given, so "--units=" counts even though its
      // value is empty.
      if (*given) {
        error = std::string(name) + " is given twice";
        return false;
      }
      if (arg[n] == '=') {
        *value = arg + n + 1;
      } else if (i + 1 < argc) {
        *value = argv[++i];
      } else {
        error = std::string(name) + " needs a value";
        return false;
      }
      *given = true;
    }
  }
  return true;
}
