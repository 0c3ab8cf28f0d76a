#include "cli/BatchCli.h"

#include "cli/BatchOptions.h"
#include "cli/BatchSession.h"
#include "cli/ConsoleMessages.h"
#include "engine/StationTexts.h"
#include "platform/DeviceRoot.h"
#include "records/BatchRecorder.h"
#include "records/HistoryWriter.h"
#include "records/RecordStore.h"

#include <cstdlib>

int BatchCli::Main(int argc, const char* const* argv, platform::Clock& clock, std::ostream& out, std::ostream& err,
                   InterruptCounter& interrupts, bool terminal) {
  BatchOptions options;
  std::string error;
  if (!BatchOptions::Parse(argc, argv, options, error)) {
    err << "plenwick-batch: " << error << "\nTry 'plenwick-batch --help'.\n";
    return BatchSession::EXIT_REFUSED;
  }
  switch (options.mode) {
    case BatchOptions::Mode::Help:
      out << BatchOptions::Usage();
      return 0;
    case BatchOptions::Mode::Version:
      out << "plenwick-batch " << PLENWICK_VERSION << "\n";
      return 0;
    case BatchOptions::Mode::History: {
      const std::string path = options.recordsPath.empty() ? records::RecordStore::DefaultPath() : options.recordsPath;
      records::RecordStore store;
      if (!store.Open(path)) {
        err << "Error : The unit records cannot be read: " << path << "\n";
        return BatchSession::EXIT_REFUSED;
      }
      const auto history = store.History(options.since);
      if (options.csv)
        records::HistoryWriter::WriteCsv(history, out);
      else
        records::HistoryWriter::WriteTable(history, out);
      return 0;
    }
    case BatchOptions::Mode::Batch:
      break;
  }
  const std::string path = options.recordsPath.empty() ? records::RecordStore::DefaultPath() : options.recordsPath;
  records::RecordStore store;
  if (!store.Open(path)) {
    // Nothing is written without its record: refused before any wait for units.
    err << texts::RECORDS_NOT_WRITTEN << path << "\n";
    return BatchSession::EXIT_REFUSED;
  }
  records::BatchRecorder recorder(store);
  // The platform reads the device root when it lists units; naming it here
  // is the same as starting with PLENWICK_DEVICE_ROOT set.
  if (!options.deviceRoot.empty()) ::setenv(platform::DEVICE_ROOT_VARIABLE, options.deviceRoot.c_str(), 1);
  ConsoleMessages console(err);
  BatchSession session(options, clock, out, console, interrupts, terminal, recorder);
  return session.Run();
}
