#pragma once
// The unit records on a line's shared store, measured against a PostgreSQL
// server of the benchmark's own (Debian's PostgreSQL 15, a Unix socket, the
// stations' least-privilege role): how many ended records the forwarder
// delivers per second from a full spool, and the station's throughput
// against the bare write loop with the shared store configured, beside the
// same with the embedded store, interleaved round by round (medians and
// spreads, RoundFigure).
#include "bench/IntakeTimer.h"
#include "bench/ResultTable.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tools/unitsim/UnitSimulator.h"

#include <string>
#include <vector>

namespace bench {

class SharedStoreBench {
 public:
  // Needs the QApplication to exist.
  SharedStoreBench();
  ~SharedStoreBench();
  SharedStoreBench(const SharedStoreBench&) = delete;
  SharedStoreBench& operator=(const SharedStoreBench&) = delete;

  void Run(ResultTable& table);

 private:
  void AddForwardingRows(ResultTable& table);
  void AddStationRows(ResultTable& table);

  testsupport::ScratchDir scratch_;
  testsupport::PostgresServer server_;
  std::string deviceRoot_;
  IntakeTimer intake_;
  unitsim::UnitSimulator sim_;
  testsupport::VirtualClock clock_;
  std::vector<std::string> devicePaths_;
};

}  // namespace bench
