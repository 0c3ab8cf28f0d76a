#pragma once
// The station's real window, shown offscreen, driven the way an operator
// drives it: pick a model, tick DB, choose its file, press Batch Update, and
// let the window's event loop run while the workers stream.
#include "platform/Clock.h"
#include "records/BatchRecorder.h"
#include "records/SqliteStore.h"
#include "tests/support/QueuedFileChooser.h"
#include "ui/qt/CPlenwickDlg.h"

#include <QString>

#include <string>

namespace bench {

class LatencyProbe;

class StationDriver {
 public:
  // The window keeps its unit records in `recordsPath`, as the product does.
  StationDriver(platform::Clock& clock, const std::string& recordsPath);
  // ... or in `store`, which outlives the driver.
  StationDriver(platform::Clock& clock, records::RecordStore& store);

  // Ticks DB (once) and chooses `path` through its FILE SELECT button.
  void ChooseDbFile(const std::string& path);
  // Presses Batch Update and runs the event loop, with `probe` measuring it,
  // until the batch has ended or `timeoutMs` passed. The threads the press
  // starts, the workers among them, run on the first `processors` processors
  // (see ProcessorBinding); the window's own thread is not bound. Returns the
  // text of the first message box the window opened (every box is answered),
  // or why the batch did not end in time (the window is then closed); empty
  // when all went well.
  QString RunBatch(LatencyProbe& probe, int timeoutMs, int processors);
  // The unit records of every batch so far; none when the store cannot be read.
  std::vector<records::UnitRecord> Records() const {
    return store_.History("").value_or(std::vector<records::UnitRecord>{});
  }

 private:
  testsupport::QueuedFileChooser chooser_;
  records::SqliteStore ownStore_;
  records::RecordStore& store_;
  records::BatchRecorder recorder_{store_};
  CPlenwickDlg window_;
};

}  // namespace bench
