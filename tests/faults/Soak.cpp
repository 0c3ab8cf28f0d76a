#include "tests/faults/Soak.h"

#include "engine/CommandPacket.h"
#include "engine/StationTexts.h"
#include "platform/FileIo.h"
#include "res/ControlIds.h"
#include "tests/faults/StreamCompare.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/FdPath.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/WindowOperator.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QThreadPool>

#include <cstdio>

namespace faults {
namespace {

namespace id = res::id;

// A batch ends within one transfer time-out of its last fault; far beyond
// that it has hung.
constexpr int BATCH_LIMIT_MS = 3 * platform::PIPE_TRANSFER_TIMEOUT_MS + 5000;
constexpr std::size_t MAX_DATA_FILE = 64 * 400 + 63;
constexpr std::size_t MAX_FW_FILE = 70000;

using testsupport::UnitName;
using testsupport::UnitNameSortingFirst;

// Qt's pooled threads (the raster engine converts images on them) each hold
// a descriptor while they live and expire on their own schedule; they are
// let go first so that only what stays is counted.
int SettledFdCount() {
  QThreadPool::globalInstance()->waitForDone();
  return testsupport::OpenFdCount();
}

}  // namespace

Soak::Soak(std::uint64_t seed)
    : deviceRoot_(testsupport::UsePrivateDeviceRoot(scratch_)),
      sim_(deviceRoot_),
      window_(clock_, chooser_),
      driver_(window_),
      random_(seed) {
  window_.show();
  window_.OnModelRadio(id::ModelKtD5);  // offers every kind
  // The simulator keeps a descriptor for every name it has known; the names
  // plugged during a stagger are made known now, before the count is taken.
  for (int i = 0; i < UNITS; ++i) {
    sim_.Plug(UnitNameSortingFirst(i));
    sim_.Unplug(UnitNameSortingFirst(i));
  }
}

bool Soak::RunBatch() {
  ++tally_.batches;
  tally_.units += UNITS;
  UnplugAll();
  // From here on the simulator holds one descriptor for each name it knows,
  // and the window has made whatever it keeps; the count must stay put.
  if (tally_.batches == 2) fdsAfterFirstBatch_ = SettledFdCount();
  ChooseFiles();
  PlanFaults();
  PlugUnits();

  ArmStaggerPlugs();

  driver_.ForgetBoxes();
  QElapsedTimer took;
  took.start();
  driver_.PressBatchUpdate();
  const bool ended = driver_.RunUntilEnded(BATCH_LIMIT_MS, [this] { DuringBatch(); });
  if (other_) other_->station.WaitForBatch();
  tally_.longestBatchMs = std::max(tally_.longestBatchMs, took.elapsed());
  tally_.longestEventWaitMs = std::max(tally_.longestEventWaitMs, driver_.LongestEventWaitMs());
  if (!ended) {
    ++tally_.otherProblems;
    Report(-1, "the batch did not end within " + std::to_string(BATCH_LIMIT_MS) + " ms");
    return false;
  }
  Audit();
  AuditUnitsNotServed();
  const int leaked = testsupport::StationFdsUnder(scratch_.Path());
  if (leaked > 0) Report(-1, std::to_string(leaked) + " station descriptors left open");
  tally_.descriptorsLeaked += leaked;
  return true;
}

void Soak::Finish() {
  UnplugAll();
  QApplication::processEvents();
  const int gained = fdsAfterFirstBatch_ < 0 ? 0 : SettledFdCount() - fdsAfterFirstBatch_;
  if (gained > 0) {
    std::fprintf(stderr, "soak: the process holds %d more descriptors than after the first batch\n", gained);
    tally_.descriptorsLeaked += gained;
  }
  std::fprintf(stderr, "soak: longest batch %lld ms, longest wait for the window %lld ms\n",
               static_cast<long long>(tally_.longestBatchMs), static_cast<long long>(tally_.longestEventWaitMs));
}

std::string Soak::Summary() const {
  char line[256];
  std::snprintf(line, sizeof line,
                "soak: batches %d, units %d, faults injected %d, false completes %d, bytes lost in completed units "
                "%llu, descriptors leaked %d",
                tally_.batches, tally_.units, tally_.faultsInjected, tally_.falseCompletes,
                static_cast<unsigned long long>(tally_.bytesLostInCompleted), tally_.descriptorsLeaked);
  return line;
}

bool Soak::Clean() const {
  return tally_.falseCompletes == 0 && tally_.bytesLostInCompleted == 0 && tally_.descriptorsLeaked == 0 &&
         tally_.otherProblems == 0;
}

void Soak::UnplugAll() {
  for (int u = 0; u < UNITS; ++u) sim_.Unplug(UnitName(u));
  for (const std::string& name : lateUnits_) sim_.Unplug(name);
  lateUnits_.clear();
  other_.reset();
}

void Soak::ChooseFiles() {
  files_.clear();
  blocksPerUnit_ = 0;
  std::uniform_int_distribution<int> kindSet(1, (1 << UPDATE_KIND_COUNT) - 1);
  std::uniform_int_distribution<int> pattern(0, 255);
  const int ticked = kindSet(random_);
  for (UpdateKind kind : UPDATE_KINDS) {
    const int k = static_cast<int>(kind);
    if ((ticked >> k & 1) == 0) {
      auto* box = window_.Layout().ControlAs<QCheckBox>(id::UpdateBox[k]);
      if (box->isChecked()) box->click();
      continue;
    }
    const bool fw = kind == UpdateKind::FW;
    std::uniform_int_distribution<std::size_t> size(0, fw ? MAX_FW_FILE : MAX_DATA_FILE);
    files_[kind] = testsupport::PatternBytes(size(random_), static_cast<std::uint8_t>(pattern(random_)));
    blocksPerUnit_ += fw ? FW_BLOCK_COUNT : static_cast<std::uint32_t>(files_[kind].size() / PACKET_SIZE);
    const std::string path = scratch_.WriteFile(std::string("soak-") + UpdateKindName(kind), files_[kind]);
    testsupport::ChooseFile(window_, chooser_, kind, path);
  }
}

void Soak::PlanFaults() {
  // Per unit and batch, in percent: none 73, unplug 6, stall 4, never
  // answers 4, busy 4, reset mode 6, slow 3. A stall or a silent unit costs
  // one transfer time-out, so they stay rare. Per batch: a second station
  // joins in 10 %, units are plugged during the start stagger in 10 %.
  std::uniform_int_distribution<int> roll(0, 99);
  secondWriter_ = roll(random_) < 10;
  plugDuringStagger_ = roll(random_) < 10;
  tally_.faultsInjected += secondWriter_ + plugDuringStagger_;
  for (int u = 0; u < UNITS; ++u) {
    UnitPlan& plan = plans_[u];
    plan = {};
    const int r = roll(random_);
    plan.fault = r < 73   ? UnitFault::None
                 : r < 79 ? UnitFault::Unplug
                 : r < 83 ? UnitFault::Stall
                 : r < 87 ? UnitFault::NeverAnswers
                 : r < 91 ? UnitFault::Busy
                 : r < 97 ? UnitFault::ResetMode
                          : UnitFault::Slow;
    if (plan.fault == UnitFault::Slow) {
      // Slower than a pipe page per transfer time-out when the batch is small
      // enough to finish in a few seconds that way, else a few seconds' worth.
      const std::uint64_t bytes = std::uint64_t{blocksPerUnit_} * PACKET_SIZE + 4 * PACKET_SIZE;
      plan.linkRate = std::max<std::uint64_t>(1200, bytes / 6);
    }
    if (plan.fault == UnitFault::Unplug || plan.fault == UnitFault::Stall) {
      // Strikes inside the data: at least one block in, at least one to go.
      if (blocksPerUnit_ < 2) {
        plan.fault = UnitFault::None;
        continue;
      }
      plan.block = std::uniform_int_distribution<std::int64_t>(1, blocksPerUnit_ - 1)(random_);
    }
    if (plan.fault != UnitFault::None) ++tally_.faultsInjected;
  }
}

void Soak::PlugUnits() {
  for (int u = 0; u < UNITS; ++u) {
    const UnitPlan& plan = plans_[u];
    unitsim::UnitOptions options;
    switch (plan.fault) {
      case UnitFault::None: break;
      // It stands still at its block until the soak pulls it.
      case UnitFault::Unplug:
      case UnitFault::Stall: options.stallAfterBlocks = plan.block; break;
      case UnitFault::NeverAnswers: options.neverAnswer = true; break;
      case UnitFault::Busy: options.busy = true; break;
      case UnitFault::ResetMode: options.resetMode = true; break;
      case UnitFault::Slow: options.linkRate = plan.linkRate; break;
    }
    sim_.Plug(UnitName(u), options);
  }
}

void Soak::ArmStaggerPlugs() {
  // Names that sort before every unit of the batch: a worker that walked the
  // class by position would land on one of them.
  clock_.SetHook([this](std::uint32_t milliseconds) {
    if (plugDuringStagger_ && milliseconds == DownloadStation::START_INTERVAL_MS) {
      const std::string name = UnitNameSortingFirst(static_cast<int>(lateUnits_.size()));
      sim_.Plug(name);
      lateUnits_.push_back(name);
    }
    return std::uint64_t{0};
  });
}

void Soak::DuringBatch() {
  if (secondWriter_ && !other_) LaunchOtherStation();
  PullUnits();
}

void Soak::LaunchOtherStation() {
  other_ = std::make_unique<OtherStation>();
  const auto db = testsupport::PatternBytes(64 * 200 + 9, 201);
  otherStream_ = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  LaunchRequest request;
  request.modelCode = 0;
  request.ticked[static_cast<int>(UpdateKind::DB)] = true;
  request.paths[static_cast<int>(UpdateKind::DB)] = scratch_.WriteFile("soak-other-DB", db);
  other_->station.Launch(request);
}

void Soak::PullUnits() {
  for (int u = 0; u < UNITS; ++u) {
    UnitPlan& plan = plans_[u];
    if (plan.fault != UnitFault::Unplug || plan.pulled) continue;
    if (sim_.BlocksReceived(UnitName(u)) < static_cast<std::uint64_t>(plan.block)) continue;
    sim_.Unplug(UnitName(u));
    plan.pulled = true;
  }
}

void Soak::Audit() {
  // Slots are bound at launch, before any stagger plug: unit u is row u of
  // both stations, and whichever station holds a unit writes all of it.
  for (int u = 0; u < UNITS; ++u) {
    const std::string name = UnitName(u);
    const UnitPlan& plan = plans_[u];
    sim_.WaitIdle(name);
    auto got = sim_.Stream(name);
    if (other_ && !AuditOtherStation(u, got)) continue;
    const auto expected = testsupport::ExpectedStream(plan.fault == UnitFault::ResetMode, files_);
    const std::uint64_t off = BytesOff(expected, got);
    const bool complete = driver_.RowReadsComplete(u);
    if (complete && off != 0) {
      ++tally_.falseCompletes;
      tally_.bytesLostInCompleted += off;
      Report(u, "reads Complete, but its stream is " + std::to_string(off) + " bytes off");
    }
    if (!IsPrefixOf(got, expected)) {
      ++tally_.otherProblems;
      Report(u, "holds bytes that are not the start of its stream");
    }
    if (!sim_.Violations(name).empty()) {
      ++tally_.otherProblems;
      Report(u, "saw a protocol violation: " + sim_.Violations(name).front());
    }
    const bool healthy =
        plan.fault == UnitFault::None || plan.fault == UnitFault::ResetMode || plan.fault == UnitFault::Slow;
    if (healthy && (!complete || off != 0)) {
      ++tally_.otherProblems;
      Report(u, "met no fault but was not updated; its row reads \"" + driver_.KindText(u).toStdString() + "\"");
    }
  }
}

bool Soak::AuditOtherStation(int u, std::vector<std::uint8_t>& got) {
  // The second station may have held the unit before this one's worker got
  // to it, or taken it after that worker let go: its stream is then the whole
  // of what the unit got, or stands before or after this station's.
  const auto n = static_cast<std::ptrdiff_t>(otherStream_.size());
  bool otherWrote = false;
  if (got.size() >= otherStream_.size() && std::equal(otherStream_.begin(), otherStream_.end(), got.begin())) {
    got.erase(got.begin(), got.begin() + n);
    otherWrote = true;
  } else if (got.size() >= otherStream_.size() && std::equal(otherStream_.begin(), otherStream_.end(), got.end() - n)) {
    got.erase(got.end() - n, got.end());
    otherWrote = true;
  }
  const UnitRowState row = other_->board.Snapshot(static_cast<std::uint8_t>(u));
  if (row.kindText == UnitRowState::KindText::Complete && !otherWrote) {
    ++tally_.falseCompletes;
    Report(u, "reads Complete on the second station, which did not write it whole");
  }
  // A unit the second station held first is not this station's to update.
  return !(otherWrote && got.empty() && driver_.KindText(u) == QString::fromUtf8(texts::UNIT_IN_USE));
}

void Soak::AuditUnitsNotServed() {
  for (const std::string& name : lateUnits_) {
    if (sim_.BytesReceived(name) == 0) continue;
    ++tally_.otherProblems;
    std::fprintf(stderr, "soak: batch %d: %s, plugged during the stagger, was written\n", tally_.batches, name.c_str());
  }
}

void Soak::Report(int unit, const std::string& what) {
  if (unit < 0) {
    std::fprintf(stderr, "soak: batch %d: %s\n", tally_.batches, what.c_str());
  } else {
    std::fprintf(stderr, "soak: batch %d: %s %s\n", tally_.batches, UnitName(unit).c_str(), what.c_str());
  }
}

}  // namespace faults
