#pragma once
// plenwick-batch's command line, checked before anything runs: a model name
// the station knows, only the kinds that model offers, each option once.
#include "engine/UpdateKind.h"

#include <string>

struct BatchOptions {
  enum class Mode { Batch, History, Help, Version };

  // Fills `out`; false with `error` set on a usage error. `argv` as main gets it, argv[argc] null.
  static bool Parse(int argc, const char* const* argv, BatchOptions& out, std::string& error);
  static std::string Usage();

  Mode mode = Mode::Batch;
  std::string model;  // as given
  int radio = 0;      // the window's model radio for it
  int variant = 0;
  bool ticked[UPDATE_KIND_COUNT] = {};
  std::string paths[UPDATE_KIND_COUNT];
  std::string units;           // --units SOURCE, checked; "" = not given
  std::string deviceRoot;      // --device-root DIR; "" = not given
  int waitUnits = 0;           // 0: launch at once
  double timeoutSeconds = -1;  // < 0: wait for units without limit
  bool repeat = false;
  bool quiet = false;             // no live progress, and on standard error only errors
  bool json = false;              // JSON lines of a batch; with --list, the listing as JSON
  bool list = false;              // --list: the units present, nothing written to them
  std::string rows;               // --rows LIST: port paths or unit folder names, one per row; "" = not given
  bool allowUnsentBytes = false;  // files whose last bytes will not reach the units go out so
  std::string recordsPath;        // a file or a connection string; "" = the default store
  std::string since;              // records' time form; "" = all
  std::string station;            // the history of one station; "" = every station
  bool csv = false;
};
