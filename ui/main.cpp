#include "platform/UnitSource.h"
#include "ui/CPlenwickApp.h"
#include "ui/SourceOptions.h"

#include <cstdio>

int main(int argc, char** argv) {
  // The unit source is fixed before the window counts its first units.
  SourceOptions options;
  platform::UnitSource source;
  std::string error;
  if (!options.Parse(argc, argv, error) ||
      !platform::UnitSource::Choose(options.Units(), options.DeviceRoot(), source, error)) {
    std::fprintf(stderr, "plenwick: %s\n", error.c_str());
    return 2;
  }
  platform::UseUnitSource(source);
  CPlenwickApp app(argc, argv);
  return app.InitInstance();
}
