#pragma once
// Many batches in a row on eight simulated units, each unit drawing a random
// fault for every batch, on the real window offscreen with pauses that take
// no time; some batches also see units plugged while the workers start, or a
// second station pressing Batch Update on the same units. After each batch it
// counts rows that read "Complete" over a unit whose stream is off, and
// descriptors the station left open.
#include "engine/DownloadStation.h"
#include "engine/StatusBoard.h"
#include "tests/faults/BatchDriver.h"
#include "tests/support/QueuedFileChooser.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tools/unitsim/UnitSimulator.h"
#include "ui/CPlenwickDlg.h"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace faults {

class Soak {
 public:
  static constexpr int UNITS = 8;

  struct Tally {
    int batches = 0;
    int units = 0;
    int faultsInjected = 0;
    int falseCompletes = 0;
    std::uint64_t bytesLostInCompleted = 0;
    int descriptorsLeaked = 0;
    // Each also reported on its own line: a healthy unit not updated, a unit
    // holding bytes that are not the start of its stream, a protocol
    // violation, a batch that did not end.
    int otherProblems = 0;
    qint64 longestBatchMs = 0;
    qint64 longestEventWaitMs = 0;
  };

  explicit Soak(std::uint64_t seed);

  // Fresh units with drawn faults, fresh files, Batch Update, then the
  // audit. False when the batch did not end: the soak cannot go on.
  bool RunBatch();
  // Unplugs every unit and counts descriptors the process gained since the
  // first batch.
  void Finish();

  const Tally& Result() const { return tally_; }
  // The one summary line.
  std::string Summary() const;
  bool Clean() const;

 private:
  enum class UnitFault { None, Unplug, Stall, NeverAnswers, Busy, ResetMode, Slow };
  struct UnitPlan {
    UnitFault fault = UnitFault::None;
    std::int64_t block = -1;     // Unplug, Stall: the data block the fault strikes after
    std::uint64_t linkRate = 0;  // Slow
    bool pulled = false;
  };

  // A second station on the same device root, with its own rows.
  struct OtherStation {
    StatusBoard board;
    testsupport::RecordingMessages messages;
    testsupport::VirtualClock clock;
    DownloadStation station{board, messages, clock, {}};
  };

  void UnplugAll();
  void ChooseFiles();
  void PlanFaults();
  void PlugUnits();
  void ArmStaggerPlugs();
  void DuringBatch();
  void PullUnits();
  void LaunchOtherStation();
  void Audit();
  // What the second station did to unit u; takes its stream out of `got`.
  // False when the unit was wholly the second station's.
  bool AuditOtherStation(int u, std::vector<std::uint8_t>& got);
  void AuditUnitsNotServed();
  // One line on standard error; `unit` -1 for the batch as a whole.
  void Report(int unit, const std::string& what);

  testsupport::ScratchDir scratch_;
  std::string deviceRoot_;
  unitsim::UnitSimulator sim_;
  testsupport::VirtualClock clock_;
  testsupport::QueuedFileChooser chooser_;
  CPlenwickDlg window_;
  BatchDriver driver_;
  std::mt19937_64 random_;
  int fdsAfterFirstBatch_ = -1;

  std::map<UpdateKind, std::vector<std::uint8_t>> files_;
  std::uint32_t blocksPerUnit_ = 0;
  UnitPlan plans_[UNITS];
  // This batch: a second station joins, units are plugged during the stagger.
  bool secondWriter_ = false;
  bool plugDuringStagger_ = false;
  std::unique_ptr<OtherStation> other_;
  std::vector<std::uint8_t> otherStream_;
  std::vector<std::string> lateUnits_;
  Tally tally_;
};

}  // namespace faults
