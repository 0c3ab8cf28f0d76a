#pragma once
// The measurement plan: simulated units in a private device root, the bare
// write loop and the real window with its workers on the same units, the fixed
// pauses skipped by a clock whose pauses take no time.
#include "bench/IntakeTimer.h"
#include "bench/LatencyProbe.h"
#include "bench/RawWriter.h"
#include "bench/ResultTable.h"
#include "bench/RoundFigure.h"
#include "bench/StationDriver.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tools/unitsim/UnitSimulator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class Benchmark {
 public:
  // Needs the QApplication to exist.
  Benchmark();
  ~Benchmark();
  Benchmark(const Benchmark&) = delete;
  Benchmark& operator=(const Benchmark&) = delete;

  // Every measurement, with its targets checked, into `table`.
  void RunFull(ResultTable& table);
  // The bare loop, the station and the station on throttled links once each,
  // on eight units and a small file, checking that every unit received every
  // byte and nothing else. Prints what went wrong; false then.
  bool RunSmoke();

 private:
  // One timed transfer: from the first to the last byte the units took in.
  struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // the whole process: workers, units and window
  };

  void Plug(int units, const unitsim::UnitOptions& options);
  void UnplugAll();
  std::string MakeFile(std::uint32_t size);

  // Throw std::runtime_error when a unit did not take in exactly what was sent.
  Run Raw(std::uint32_t size, RawWriter::Proof proof);
  Run Station(const std::string& file, std::uint32_t size);
  // `commandBytes`: what precedes the file's blocks in each unit's stream.
  void CheckIntake(std::uint32_t size, std::uint32_t commandBytes, const char* what) const;
  // Each unit recorded exactly the file's bytes and no violation.
  bool CheckRecorded(std::uint32_t size, const char* what) const;
  // How late the window's event loop ran in the 8-unit batches: every
  // interval of them all, and each batch's own figures.
  struct Lateness {
    std::vector<double> pooled;
    RoundFigure median, p99, maximum;
  };

  // The unthrottled rounds on `units` units, their rows into `table`.
  void RunUnthrottled(ResultTable& table, int units, const std::string& smallFile, const std::string& largeFile,
                      Lateness& lateness);
  void RunLinkRate(ResultTable& table, int units, const std::string& file);
  static void AddLatencyRows(ResultTable& table, const Lateness& lateness);

  testsupport::ScratchDir scratch_;
  std::string deviceRoot_;
  IntakeTimer intake_;
  unitsim::UnitSimulator sim_;
  testsupport::VirtualClock clock_;
  std::unique_ptr<StationDriver> driver_;
  LatencyProbe probe_;
  std::vector<std::string> devicePaths_;
  int files_ = 0;
};

}  // namespace bench
