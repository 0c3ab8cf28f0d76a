#pragma once
// The USB rows of the benchmark: the station's unit workers on emulated
// full-speed units in a umockdev testbed, against a bare synchronous loop
// (one block per transfer) on the same links. One umockdev round trip costs
// far more than a real bus, so the links run in slowed modelled time: long
// frames with a full-speed frame's 19 packets each, which the emulator serves
// with room to spare. Must run under umockdev's preload library.
#include "bench/ResultTable.h"
#include "bench/RoundFigure.h"
#include "engine/DownloadStation.h"
#include "engine/StatusBoard.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tools/unitsim/UsbTestbed.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class UsbBenchmark {
 public:
  static constexpr int FRAME_MS = 100;
  static constexpr int SLOTS_PER_FRAME = 19;
  static constexpr int UNITS = 8;
  // Each figure is the median of this many rounds, as in station_bench.
  static constexpr int ROUNDS = 5;

  UsbBenchmark();
  ~UsbBenchmark();

  // Every USB measurement, with its targets checked, into `table`.
  void Run(ResultTable& table);

 private:
  struct Intake {
    double seconds = 0;  // first to last block taken, plus the first block's frame
    std::uint64_t blocks = 0;
    bool exact = false;  // the unit recorded exactly its stream
  };

  // The station sends a DB file of `blocks` blocks to the units at ports[0..count).
  std::vector<Intake> Station(int count, std::uint32_t blocks, int pulledUnit, std::int64_t pullAfter,
                              double* failedAfterPullSeconds);
  // A bare loop writing one block and waiting for it, `blocks` times, on one unit.
  double SyncLoopBlocksPerSecond(const std::string& port, std::uint32_t blocks);
  static double LinkSeconds(std::uint64_t blocks);

  testsupport::ScratchDir scratch_;
  unitsim::UsbTestbed bed_;
  StatusBoard board_;
  testsupport::VirtualClock clock_;
  std::vector<std::string> ports_;
};

}  // namespace bench
