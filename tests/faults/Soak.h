#pragma once
// Many batches in a row on eight simulated units, each unit drawing a random
// fault for every batch, on the real window offscreen with pauses that take
// no time and with the unit records on; some batches also see units plugged
// while the workers start, a unit pulled and another plugged under its name
// before its worker opens it, a chosen file rewritten in place while it is
// sent, or a second station pressing Batch Update on the same units. After
// each batch it holds what every unit received against the rows bound to it
// at each station's press, and the records against what the units took, and
// counts descriptors the station left open.
#include "engine/DownloadStation.h"
#include "engine/StatusBoard.h"
#include "records/BatchRecorder.h"
#include "records/SqliteStore.h"
#include "tests/faults/BatchDriver.h"
#include "tests/faults/UnitAudit.h"
#include "tests/support/QueuedFileChooser.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tools/unitsim/UnitSimulator.h"
#include "ui/qt/CPlenwickDlg.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
    // A unit record that names a SHA-256 or a byte count its unit did not take.
    int falseRecords = 0;
    int descriptorsLeaked = 0;
    // Each also reported on its own line: a healthy unit not updated, a unit
    // holding bytes that are not the start of its stream, a unit written that
    // no row was bound to, a row bound to another unit than the one at its
    // press, a protocol violation, a batch that did not end.
    int otherProblems = 0;
    // How often the rarer faults took place, not only were drawn.
    int secondStations = 0;
    int swaps = 0;
    int rewrites = 0;
    qint64 longestBatchMs = 0;
    qint64 longestEventWaitMs = 0;
  };

  enum class UnitFault { None, Unplug, Stall, NeverAnswers, Busy, ResetMode, Slow };
  struct UnitPlan {
    UnitFault fault = UnitFault::None;
    std::int64_t block = -1;     // Unplug, Stall: the data block the fault strikes after
    std::uint64_t linkRate = 0;  // Slow
  };
  // When the second station presses Batch Update.
  enum class SecondPress {
    AtOnce,        // as soon as the window's batch has started
    AfterStagger,  // once the window has started all its workers
    AfterRow,      // once the window's row `secondAfterRow` has ended
    AfterBatch,    // once the window's batch has ended
  };
  // Everything a batch throws at the station.
  struct BatchPlan {
    std::map<UpdateKind, std::vector<std::uint8_t>> files;
    UnitPlan units[UNITS];
    bool secondStation = false;
    SecondPress secondPress = SecondPress::AtOnce;
    int secondAfterRow = 0;
    // Units whose names sort first are plugged while the workers start.
    bool plugDuringStagger = false;
    // The unit of this row (1 to 7) is pulled before its worker opens it and
    // a healthy one plugged under its name; -1: none.
    int swappedRow = -1;
    // The file of `rewrittenKind` is rewritten in place (same file, same
    // size, other bytes) before the window's workers' nth pause before a
    // file, n = rewriteAtPause, or once the unit of row `rewriteRow` has
    // taken `rewriteAtBlock` data blocks in all; 0: never. `rewriteTruncates`
    // as `cp new old` does, which empties the file first.
    int rewriteAtPause = 0;
    std::int64_t rewriteAtBlock = 0;
    int rewriteRow = 0;
    UpdateKind rewrittenKind = UpdateKind::DB;
    bool rewriteTruncates = false;
  };

  explicit Soak(std::uint64_t seed);

  // A batch with everything drawn at random.
  BatchPlan DrawBatch();
  // Fresh units and files as planned, Batch Update, then the audit. False
  // when the batch did not end: the soak cannot go on.
  bool RunBatch(const BatchPlan& plan);
  bool RunBatch() { return RunBatch(DrawBatch()); }
  // Unplugs every unit and counts descriptors the process gained since the
  // first batch.
  void Finish();

  const Tally& Result() const { return tally_; }
  // The one summary line.
  std::string Summary() const;
  bool Clean() const;

  // The last batch, as each station's rows ended it.
  bool WindowRowComplete(int row) const;
  QString WindowRowText(int row) const;
  // The second station's row's failure text, "Complete", or "" when it has none.
  std::string SecondRowText(int row) const;
  // The names of the units the second station's rows were bound to at its press.
  std::vector<std::string> SecondStationUnits() const;
  // Whether the rewrite of the last batch's plan took place.
  bool Rewritten() const { return rewritten_.load(); }

 private:
  // One physical unit: a name as plugged once. A name plugged again is
  // another unit, whose record starts afresh.
  struct Unit {
    std::string name;
    bool resetMode = false;
    bool present = true;
    bool swappedOut = false;
    // Kept when its name is plugged again, which clears the simulator's record.
    std::vector<std::uint8_t> stream;
    std::vector<std::string> violations;
  };

  // A second station on the same device root, with its own rows.
  struct OtherStation {
    StatusBoard board;
    testsupport::RecordingMessages messages;
    testsupport::VirtualClock clock;
    DownloadStation station{board, messages, clock, {}};
    std::map<UpdateKind, std::vector<std::uint8_t>> files;
    // Which unit each row was bound to at its press.
    std::vector<int> rows;
  };

  // What the faults added later draw, from their own generator; `blocks` is
  // the data blocks per unit of the plan's files.
  void DrawLaterMix(BatchPlan& plan, std::uint32_t blocks);
  void UnplugAll();
  void ChooseFiles();
  void PlugUnits();
  int PlugUnit(const std::string& name, const unitsim::UnitOptions& options);
  void ArmClockHook();
  void OnStaggerPause();
  void OnPauseBeforeFile();
  void SwapUnit(int row);
  void RewriteFile();
  void DuringBatch();
  bool SecondStationDue() const;
  void PullUnits();
  void LaunchOtherStation();
  // The units present now, first UNITS of them in the source's order.
  std::vector<int> BindRows() const;
  // A station's rows must be bound to the units the soak saw at its press.
  void CheckBinding(const char* station, const DownloadStation& s, const std::vector<int>& rows);
  void Audit();
  void AuditUnit(int unit, const std::vector<std::uint8_t>& got, const std::vector<std::string>& violations);
  // Each record of the window's batch against what its unit took of each file.
  void AuditRecords(const std::vector<std::vector<std::uint8_t>>& windowParts);
  // The stream a station with `files` at its press must send a unit, and
  // what else it may send while a file is rewritten.
  UnitAudit::Row ExpectedRow(const std::map<UpdateKind, std::vector<std::uint8_t>>& files, bool resetMode,
                             bool complete, bool window) const;
  // One line on standard error.
  void Report(const std::string& what);
  std::string WindowRowName(int row) const;

  testsupport::ScratchDir scratch_;
  // Outside the device root's scratch, so its descriptors never count as the station's.
  testsupport::ScratchDir recordsScratch_;
  std::string deviceRoot_;
  unitsim::UnitSimulator sim_;
  testsupport::VirtualClock clock_;
  testsupport::QueuedFileChooser chooser_;
  records::SqliteStore store_;
  records::BatchRecorder recorder_{store_};
  CPlenwickDlg window_;
  BatchDriver driver_;
  std::mt19937_64 random_;
  // Draws for the faults added after the first ones, from a generator of
  // their own, so that a seed still plays the batches it played before.
  std::mt19937_64 mixRandom_;
  int fdsAfterFirstBatch_ = -1;

  BatchPlan plan_;
  std::map<UpdateKind, std::string> paths_;
  std::uint32_t blocksPerUnit_ = 0;
  // Guards the units, the pulls and the rewrite: the window's starter and
  // workers change them from the clock's hook while the soak's thread reads.
  mutable std::mutex mutex_;
  std::vector<Unit> units_;
  std::map<std::string, int> present_;  // name -> unit, sorted bytewise as the station lists them
  int windowRows_[UNITS] = {};
  bool pulled_[UNITS] = {};
  int staggerPauses_ = 0;
  int filePauses_ = 0;
  int latePlugs_ = 0;
  std::map<UpdateKind, std::vector<std::uint8_t>> rewrittenTo_;
  bool rewriteStarted_ = false;
  std::atomic<bool> rewritten_{false};
  std::atomic<bool> rewriteFailed_{false};
  std::atomic<bool> staggerDone_{false};
  std::unique_ptr<OtherStation> other_;
  Tally tally_;
};

}  // namespace faults
