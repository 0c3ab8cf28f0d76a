#include "cli/BatchCli.h"

#include "cli/BatchOptions.h"
#include "cli/BatchSession.h"
#include "cli/ConsoleMessages.h"
#include "cli/UnitList.h"
#include "engine/StationTexts.h"
#include "engine/UnitRoster.h"
#include "platform/DeviceRoot.h"
#include "platform/UnitSource.h"
#include "records/BatchRecorder.h"
#include "records/HistoryWriter.h"
#include "records/StoreFactory.h"

#include <cstdlib>

namespace {

// Fixes the unit source and the row map before any unit is counted. Without
// an option, a PLENWICK_DEVICE_ROOT in the environment is read by the
// platform as it lists units; otherwise plenwick.conf or the default folder
// decides. False with `error` for a malformed one.
bool ChooseUnits(const BatchOptions& options, std::string& error) {
  const char* units = options.units.empty() ? nullptr : options.units.c_str();
  const char* root = options.deviceRoot.empty() ? nullptr : options.deviceRoot.c_str();
  const char* rootVariable = std::getenv(platform::DEVICE_ROOT_VARIABLE);
  if (units != nullptr || root != nullptr || rootVariable == nullptr || *rootVariable == '\0') {
    platform::UnitSource source;
    if (!platform::UnitSource::Choose(units, root, source, error)) return false;
    platform::UseUnitSource(source);
  }
  std::vector<std::string> rows;
  if (!UnitRoster::ChooseRows(options.rows.empty() ? nullptr : options.rows.c_str(), rows, error)) return false;
  UnitRoster::UseRows(rows);
  return true;
}

}  // namespace

int BatchCli::Main(int argc, const char* const* argv, platform::Clock& clock, std::ostream& out, std::ostream& err,
                   InterruptCounter& interrupts, bool terminal) {
  BatchOptions options;
  std::string error;
  if (!BatchOptions::Parse(argc, argv, options, error)) {
    err << ConsoleMessages::PREFIX << error << "\nTry 'plenwick-batch --help'.\n";
    return BatchSession::EXIT_REFUSED;
  }
  switch (options.mode) {
    case BatchOptions::Mode::Help: out << BatchOptions::Usage(); return 0;
    case BatchOptions::Mode::Version: out << "plenwick-batch " << PLENWICK_VERSION << "\n"; return 0;
    case BatchOptions::Mode::History: {
      // Reading never creates or changes the store: a missing one is an error,
      // since it most likely means a wrong --records or records= path.
      const auto store = records::StoreFactory::ForHistory(records::StoreTarget::Choose(options.recordsPath));
      const auto history = store->History({options.since, options.station});
      if (!history) {
        err << ConsoleMessages::PREFIX << "Error : The unit records cannot be read: " << store->Name() << " ("
            << store->LastError() << ")\n";
        return BatchSession::EXIT_REFUSED;
      }
      if (options.csv)
        records::HistoryWriter::WriteCsv(*history, out);
      else
        records::HistoryWriter::WriteTable(*history, out);
      return 0;
    }
    case BatchOptions::Mode::Batch: break;
  }
  if (options.list) {
    // Touches no record store and writes to no unit.
    if (!ChooseUnits(options, error)) {
      err << ConsoleMessages::PREFIX << error << "\n";
      return BatchSession::EXIT_REFUSED;
    }
    CUsb usb;
    UnitRoster roster;
    UnitList::Write(roster, usb, options.json, out);
    return 0;
  }
  // Made before the store, which tells the operator through it until it is gone.
  ConsoleMessages console(err, options.quiet);
  const auto store = records::StoreFactory::ForStation(records::StoreTarget::Choose(options.recordsPath),
                                                       [&console](const std::string& text) { console.Print(text); });
  if (!store->IsOpen()) {
    // Nothing is written without its record: refused before any wait for units.
    console.Print(texts::RECORDS_NOT_WRITTEN + store->Name() + " (" + store->LastError() + ")");
    return BatchSession::EXIT_REFUSED;
  }
  records::BatchRecorder recorder(*store);
  if (!ChooseUnits(options, error)) {
    console.Print(error);
    return BatchSession::EXIT_REFUSED;
  }
  BatchSession session(options, clock, out, console, interrupts, terminal, recorder);
  return session.Run();
}
