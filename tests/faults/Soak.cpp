#include "tests/faults/Soak.h"

#include "engine/CommandPacket.h"
#include "engine/ContentDigest.h"
#include "engine/StationTexts.h"
#include "engine/UnitWorker.h"
#include "platform/FileIo.h"
#include "res/ControlIds.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/FdPath.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/WindowOperator.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QThreadPool>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace faults {
namespace {

namespace id = res::id;

// A batch ends within one transfer time-out of its last fault; far beyond
// that it has hung.
constexpr int BATCH_LIMIT_MS = 3 * platform::PIPE_TRANSFER_TIMEOUT_MS + 5000;
constexpr std::size_t MAX_DATA_FILE = 64 * 400 + 63;
constexpr std::size_t MAX_FW_FILE = 70000;
// A build tool writing a file as it goes: a piece at a time, with a moment
// between pieces in which workers read on.
constexpr std::size_t REWRITE_PIECE = 4096;
constexpr auto REWRITE_PACE = std::chrono::milliseconds(1);
// What a worker reads of a data file at once, and how many such chunks a
// rewritten data file spans at most.
constexpr std::size_t READ_AHEAD = std::size_t{UnitWorker::READ_AHEAD_BLOCKS} * PACKET_SIZE;
constexpr std::size_t REWRITTEN_CHUNKS = 4;

using testsupport::UnitName;
using testsupport::UnitNameSortingFirst;

// Qt's pooled threads (the raster engine converts images on them) each hold
// a descriptor while they live and expire on their own schedule; they are
// let go first so that only what stays is counted.
int SettledFdCount() {
  QThreadPool::globalInstance()->waitForDone();
  return testsupport::OpenFdCount();
}

// Slower than a pipe page per transfer time-out when the batch is small
// enough to finish in a few seconds that way, else a few seconds' worth.
std::uint64_t SlowRate(std::uint32_t blocks) {
  const std::uint64_t bytes = std::uint64_t{blocks} * PACKET_SIZE + 4 * PACKET_SIZE;
  return std::max<std::uint64_t>(1200, bytes / 6);
}

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
  return ContentDigest::Sha256Hex(bytes.data(), bytes.size());
}

bool IsFailureText(const QString& text) {
  return std::any_of(std::begin(texts::ROW_FAILURE_TEXTS), std::end(texts::ROW_FAILURE_TEXTS),
                     [&](const char* failure) { return text == QString::fromUtf8(failure); });
}

}  // namespace

Soak::Soak(std::uint64_t seed)
    : deviceRoot_(testsupport::UsePrivateDeviceRoot(scratch_)),
      sim_(deviceRoot_),
      window_(clock_, chooser_, &recorder_),
      driver_(window_),
      random_(seed),
      mixRandom_(seed ^ 0x9E3779B97F4A7C15ull) {
  if (!store_.Open(recordsScratch_.File("records.sqlite")))
    throw std::runtime_error("soak: no record store: " + store_.LastError());
  window_.show();
  window_.OnModelRadio(id::ModelKtD5);  // offers every kind
  // The simulator keeps a descriptor for every name it has known; the names
  // plugged during a stagger are made known now, before the count is taken.
  for (int i = 0; i < UNITS; ++i) {
    sim_.Plug(UnitNameSortingFirst(i));
    sim_.Unplug(UnitNameSortingFirst(i));
  }
}

Soak::BatchPlan Soak::DrawBatch() {
  BatchPlan plan;
  std::uniform_int_distribution<int> kindSet(1, (1 << UPDATE_KIND_COUNT) - 1);
  std::uniform_int_distribution<int> pattern(0, 255);
  const int ticked = kindSet(random_);
  std::uint32_t blocks = 0;
  for (UpdateKind kind : UPDATE_KINDS) {
    if ((ticked >> static_cast<int>(kind) & 1) == 0) continue;
    const bool fw = kind == UpdateKind::FW;
    std::uniform_int_distribution<std::size_t> size(0, fw ? MAX_FW_FILE : MAX_DATA_FILE);
    plan.files[kind] = testsupport::PatternBytes(size(random_), static_cast<std::uint8_t>(pattern(random_)));
    blocks += fw ? FW_BLOCK_COUNT : static_cast<std::uint32_t>(plan.files[kind].size() / PACKET_SIZE);
  }

  // Per unit and batch, in percent: none 73, unplug 6, stall 4, never
  // answers 4, busy 4, reset mode 6, slow 3. A stall or a silent unit costs
  // one transfer time-out, so they stay rare. Per batch: a second station
  // joins in 10 %, units are plugged during the start stagger in 10 %.
  std::uniform_int_distribution<int> roll(0, 99);
  plan.secondStation = roll(random_) < 10;
  plan.plugDuringStagger = roll(random_) < 10;
  for (UnitPlan& unit : plan.units) {
    const int r = roll(random_);
    unit.fault = r < 73   ? UnitFault::None
                 : r < 79 ? UnitFault::Unplug
                 : r < 83 ? UnitFault::Stall
                 : r < 87 ? UnitFault::NeverAnswers
                 : r < 91 ? UnitFault::Busy
                 : r < 97 ? UnitFault::ResetMode
                          : UnitFault::Slow;
    if (unit.fault == UnitFault::Slow) unit.linkRate = SlowRate(blocks);
    if (unit.fault == UnitFault::Unplug || unit.fault == UnitFault::Stall) {
      // Strikes inside the data: at least one block in, at least one to go.
      if (blocks < 2) {
        unit.fault = UnitFault::None;
        continue;
      }
      unit.block = std::uniform_int_distribution<std::int64_t>(1, blocks - 1)(random_);
    }
  }

  DrawLaterMix(plan, blocks);
  return plan;
}

void Soak::DrawLaterMix(BatchPlan& plan, std::uint32_t blocks) {
  // When the second station presses; in 10 % of batches a unit swapped under
  // its name during the stagger, in 10 % a file rewritten in place while the
  // units take it.
  std::uniform_int_distribution<int> mixRoll(0, 99);
  const int press = mixRoll(mixRandom_);
  plan.secondPress = press < 40   ? SecondPress::AtOnce
                     : press < 60 ? SecondPress::AfterStagger
                     : press < 80 ? SecondPress::AfterRow
                                  : SecondPress::AfterBatch;
  plan.secondAfterRow = std::uniform_int_distribution<int>(0, UNITS - 1)(mixRandom_);
  if (mixRoll(mixRandom_) < 10) plan.swappedRow = std::uniform_int_distribution<int>(1, UNITS - 1)(mixRandom_);
  std::vector<UpdateKind> rewritable;
  for (const auto& [kind, bytes] : plan.files)
    if (bytes.size() >= (kind == UpdateKind::FW ? 1 : PACKET_SIZE)) rewritable.push_back(kind);
  if (mixRoll(mixRandom_) < 10 && !rewritable.empty()) {
    const UpdateKind kind =
        rewritable[std::uniform_int_distribution<std::size_t>(0, rewritable.size() - 1)(mixRandom_)];
    plan.rewrittenKind = kind;
    if (mixRoll(mixRandom_) < 50) {
      const int pauses = UNITS * static_cast<int>(plan.files.size());
      plan.rewriteAtPause = std::uniform_int_distribution<int>(1, pauses)(mixRandom_);
    } else {
      // A slow unit is still in its file's first chunk when the soak sees
      // it there, so that its worker reads the rest after the rewrite.
      plan.rewriteRow = std::uniform_int_distribution<int>(0, UNITS - 1)(mixRandom_);
      if (plan.units[plan.rewriteRow].fault == UnitFault::None) plan.units[plan.rewriteRow].fault = UnitFault::Slow;
    }
    plan.rewriteTruncates = mixRoll(mixRandom_) < 50;
    if (kind != UpdateKind::FW) {
      // A worker reads a data file a chunk at a time: one of several chunks
      // lets the rewrite land between two of a worker's reads.
      auto& bytes = plan.files[kind];
      const std::size_t size =
          std::uniform_int_distribution<std::size_t>(READ_AHEAD + 1, REWRITTEN_CHUNKS * READ_AHEAD)(mixRandom_);
      const auto more = testsupport::PatternBytes(size - bytes.size(), static_cast<std::uint8_t>(bytes.size()));
      blocks += static_cast<std::uint32_t>(size / PACKET_SIZE - bytes.size() / PACKET_SIZE);
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
    for (UnitPlan& unit : plan.units)
      if (unit.fault == UnitFault::Slow) unit.linkRate = SlowRate(blocks);
    if (plan.rewriteAtPause == 0) {
      // A block of the file's first chunk, after the files before it.
      std::int64_t before = 0;
      for (const auto& [k, bytes] : plan.files)
        if (k < kind) before += k == UpdateKind::FW ? FW_BLOCK_COUNT : bytes.size() / PACKET_SIZE;
      const std::int64_t fileBlocks = kind == UpdateKind::FW ? FW_BLOCK_COUNT : plan.files[kind].size() / PACKET_SIZE;
      const std::int64_t last = std::min<std::int64_t>(fileBlocks, UnitWorker::READ_AHEAD_BLOCKS) - 1;
      plan.rewriteAtBlock =
          before + std::uniform_int_distribution<std::int64_t>(1, std::max<std::int64_t>(1, last))(mixRandom_);
    }
  }
}

bool Soak::RunBatch(const BatchPlan& plan) {
  ++tally_.batches;
  tally_.units += UNITS;
  UnplugAll();
  // From here on the simulator holds one descriptor for each name it knows,
  // and the window has made whatever it keeps; the count must stay put.
  if (tally_.batches == 2) fdsAfterFirstBatch_ = SettledFdCount();

  plan_ = plan;
  tally_.faultsInjected += plan_.secondStation + plan_.plugDuringStagger + (plan_.swappedRow > 0) +
                           (plan_.rewriteAtPause > 0 || plan_.rewriteAtBlock > 0);
  for (const UnitPlan& unit : plan_.units) tally_.faultsInjected += unit.fault != UnitFault::None;
  std::fill(std::begin(pulled_), std::end(pulled_), false);
  staggerPauses_ = 0;
  filePauses_ = 0;
  latePlugs_ = 0;
  rewrittenTo_.clear();
  rewriteStarted_ = false;
  rewritten_ = false;
  rewriteFailed_ = false;
  staggerDone_ = false;

  ChooseFiles();
  PlugUnits();
  {
    std::lock_guard lock(mutex_);
    const std::vector<int> rows = BindRows();
    std::copy(rows.begin(), rows.end(), windowRows_);
  }
  ArmClockHook();

  driver_.ForgetBoxes();
  QElapsedTimer took;
  took.start();
  driver_.PressBatchUpdate();
  CheckBinding("window", window_.Station(), {std::begin(windowRows_), std::end(windowRows_)});
  bool ended = driver_.RunUntilEnded(BATCH_LIMIT_MS, [this] { DuringBatch(); });
  // A second station due once this batch is over presses now.
  if (ended && plan_.secondStation && !other_) LaunchOtherStation();
  if (other_) other_->station.WaitForBatch();
  tally_.longestBatchMs = std::max(tally_.longestBatchMs, took.elapsed());
  tally_.longestEventWaitMs = std::max(tally_.longestEventWaitMs, driver_.LongestEventWaitMs());
  if (!ended) {
    ++tally_.otherProblems;
    Report("the batch did not end within " + std::to_string(BATCH_LIMIT_MS) + " ms");
    return false;
  }
  Audit();
  const int leaked = testsupport::StationFdsUnder(scratch_.Path());
  if (leaked > 0) Report(std::to_string(leaked) + " station descriptors left open");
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
  std::fprintf(stderr, "soak: %d batches with a second station, %d units swapped, %d files rewritten while sent\n",
               tally_.secondStations, tally_.swaps, tally_.rewrites);
  std::fprintf(stderr, "soak: longest batch %lld ms, longest wait for the window %lld ms\n",
               static_cast<long long>(tally_.longestBatchMs), static_cast<long long>(tally_.longestEventWaitMs));
}

std::string Soak::Summary() const {
  char line[320];
  std::snprintf(line, sizeof line,
                "soak: batches %d, units %d, faults injected %d, false completes %d, bytes lost in completed units "
                "%llu, false records %d, descriptors leaked %d",
                tally_.batches, tally_.units, tally_.faultsInjected, tally_.falseCompletes,
                static_cast<unsigned long long>(tally_.bytesLostInCompleted), tally_.falseRecords,
                tally_.descriptorsLeaked);
  return line;
}

bool Soak::Clean() const {
  return tally_.falseCompletes == 0 && tally_.bytesLostInCompleted == 0 && tally_.falseRecords == 0 &&
         tally_.descriptorsLeaked == 0 && tally_.otherProblems == 0;
}

bool Soak::WindowRowComplete(int row) const { return driver_.RowReadsComplete(row); }

QString Soak::WindowRowText(int row) const { return driver_.KindText(row); }

std::string Soak::SecondRowText(int row) const {
  if (!other_) return {};
  const UnitRowState state = other_->board.Snapshot(static_cast<std::uint8_t>(row));
  if (state.kindText == UnitRowState::KindText::Complete) return texts::COMPLETE;
  return state.kindText == UnitRowState::KindText::Failure ? state.failure : "";
}

std::vector<std::string> Soak::SecondStationUnits() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (other_)
    for (const int unit : other_->rows) names.push_back(units_[unit].name);
  return names;
}

void Soak::UnplugAll() {
  std::lock_guard lock(mutex_);
  for (const auto& [name, unit] : present_) sim_.Unplug(name);
  present_.clear();
  units_.clear();
  other_.reset();
}

void Soak::ChooseFiles() {
  paths_.clear();
  blocksPerUnit_ = 0;
  for (UpdateKind kind : UPDATE_KINDS) {
    const auto file = plan_.files.find(kind);
    if (file == plan_.files.end()) {
      auto* box = window_.Layout().ControlAs<QCheckBox>(id::UpdateBox[static_cast<int>(kind)]);
      if (box->isChecked()) box->click();
      continue;
    }
    const bool fw = kind == UpdateKind::FW;
    blocksPerUnit_ += fw ? FW_BLOCK_COUNT : static_cast<std::uint32_t>(file->second.size() / PACKET_SIZE);
    paths_[kind] = scratch_.WriteFile(std::string("soak-") + UpdateKindName(kind), file->second);
    testsupport::ChooseFile(window_, chooser_, kind, paths_[kind]);
  }
}

void Soak::PlugUnits() {
  std::lock_guard lock(mutex_);
  for (int u = 0; u < UNITS; ++u) {
    const UnitPlan& plan = plan_.units[u];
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
    PlugUnit(UnitName(u), options);
  }
}

int Soak::PlugUnit(const std::string& name, const unitsim::UnitOptions& options) {
  sim_.Plug(name, options);
  Unit unit;
  unit.name = name;
  unit.resetMode = options.resetMode;
  units_.push_back(std::move(unit));
  present_[name] = static_cast<int>(units_.size()) - 1;
  return present_[name];
}

void Soak::ArmClockHook() {
  // The hook runs on the window's starter and workers, before each pause.
  clock_.SetHook([this](std::uint32_t milliseconds) {
    if (milliseconds == DownloadStation::START_INTERVAL_MS) OnStaggerPause();
    if (milliseconds == UnitWorker::PAUSE_BEFORE_FILE_MS) OnPauseBeforeFile();
    return std::uint64_t{0};
  });
}

void Soak::OnStaggerPause() {
  std::lock_guard lock(mutex_);
  // The pause after worker n - 1 started, before worker n starts.
  const int n = ++staggerPauses_;
  if (n == plan_.swappedRow) SwapUnit(n);
  // Names that sort before every unit of the batch: a worker that walked the
  // class by position would land on one of them.
  if (plan_.plugDuringStagger) PlugUnit(UnitNameSortingFirst(latePlugs_++), {});
  if (n == UNITS) staggerDone_ = true;
}

void Soak::SwapUnit(int row) {
  // The unit the window's row was bound to goes, before its worker opens it,
  // and a stranger takes its name.
  const std::string name = units_[windowRows_[row]].name;
  const auto present = present_.find(name);
  if (present == present_.end()) return;
  sim_.Unplug(name);
  Unit& gone = units_[present->second];
  gone.present = false;
  gone.swappedOut = true;
  gone.stream = sim_.Stream(name);
  gone.violations = sim_.Violations(name);
  present_.erase(present);
  PlugUnit(name, {});
}

void Soak::OnPauseBeforeFile() {
  std::lock_guard lock(mutex_);
  if (++filePauses_ == plan_.rewriteAtPause) RewriteFile();
}

void Soak::RewriteFile() {
  rewriteStarted_ = true;
  // Every byte other than before, so that any byte a worker read after the
  // rewrite shows.
  const UpdateKind kind = plan_.rewrittenKind;
  std::vector<std::uint8_t> fresh = plan_.files.at(kind);
  for (std::uint8_t& b : fresh) b ^= 0xA5;
  const int fd = ::open(paths_.at(kind).c_str(), O_WRONLY | O_CLOEXEC | (plan_.rewriteTruncates ? O_TRUNC : 0));
  bool written = fd >= 0;
  for (std::size_t at = 0; written && at < fresh.size(); at += REWRITE_PIECE) {
    const std::size_t n = std::min(REWRITE_PIECE, fresh.size() - at);
    written = ::pwrite(fd, fresh.data() + at, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    std::this_thread::sleep_for(REWRITE_PACE);
  }
  if (fd >= 0) ::close(fd);
  if (!written) rewriteFailed_ = true;
  rewrittenTo_[kind] = std::move(fresh);
  rewritten_ = true;
}

void Soak::DuringBatch() {
  if (plan_.secondStation && !other_ && SecondStationDue()) LaunchOtherStation();
  PullUnits();
  if (plan_.rewriteAtBlock > 0) {
    std::lock_guard lock(mutex_);
    const Unit& unit = units_[windowRows_[plan_.rewriteRow]];
    if (!rewriteStarted_ && unit.present &&
        sim_.BlocksReceived(unit.name) >= static_cast<std::uint64_t>(plan_.rewriteAtBlock))
      RewriteFile();
  }
}

bool Soak::SecondStationDue() const {
  switch (plan_.secondPress) {
    case SecondPress::AtOnce: return true;
    case SecondPress::AfterStagger: return staggerDone_.load();
    case SecondPress::AfterRow: {
      const QString text = driver_.KindText(plan_.secondAfterRow);
      return driver_.RowReadsComplete(plan_.secondAfterRow) || IsFailureText(text);
    }
    case SecondPress::AfterBatch: return false;
  }
  return true;
}

void Soak::LaunchOtherStation() {
  other_ = std::make_unique<OtherStation>();
  const auto db = testsupport::PatternBytes(64 * 200 + 9, 201);
  other_->files = {{UpdateKind::DB, db}};
  LaunchRequest request;
  request.modelCode = 0;
  request.ticked[static_cast<int>(UpdateKind::DB)] = true;
  request.paths[static_cast<int>(UpdateKind::DB)] = scratch_.WriteFile("soak-other-DB", db);
  request.sendUnsentBytes = [](const std::string&) { return true; };
  LaunchResult result;
  {
    // No unit comes or goes between the count the soak takes and the station's.
    std::lock_guard lock(mutex_);
    other_->rows = BindRows();
    result = other_->station.Launch(request);
  }
  if (!result.started) {
    ++tally_.otherProblems;
    Report("the second station's Batch Update was refused: " + result.message);
    other_->rows.clear();
    return;
  }
  CheckBinding("second station", other_->station, other_->rows);
}

void Soak::PullUnits() {
  std::lock_guard lock(mutex_);
  for (int u = 0; u < UNITS; ++u) {
    const UnitPlan& plan = plan_.units[u];
    Unit& unit = units_[u];
    if (plan.fault != UnitFault::Unplug || pulled_[u] || !unit.present) continue;
    if (sim_.BlocksReceived(unit.name) < static_cast<std::uint64_t>(plan.block)) continue;
    sim_.Unplug(unit.name);
    pulled_[u] = true;
    unit.present = false;
    present_.erase(unit.name);
  }
}

std::vector<int> Soak::BindRows() const {
  std::vector<int> rows;
  for (const auto& [name, unit] : present_) {
    if (static_cast<int>(rows.size()) == UNITS) break;
    rows.push_back(unit);
  }
  return rows;
}

void Soak::CheckBinding(const char* station, const DownloadStation& s, const std::vector<int>& rows) {
  std::lock_guard lock(mutex_);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string expected = sim_.ClassFolder() + "/" + units_[rows[r]].name;
    if (s.BatchUnits()[r] == expected) continue;
    ++tally_.otherProblems;
    Report(texts::RowName(static_cast<std::uint8_t>(r)) + " of the " + station + " is bound to \"" + s.BatchUnits()[r] +
           "\", not to " + units_[rows[r]].name + ", present at its press");
  }
}

void Soak::Audit() {
  std::lock_guard lock(mutex_);
  tally_.secondStations += other_ != nullptr;
  tally_.rewrites += rewritten_;
  tally_.swaps += std::count_if(units_.begin(), units_.end(), [](const Unit& u) { return u.swappedOut; });
  if (rewriteFailed_) {
    ++tally_.otherProblems;
    Report(std::string("the ") + UpdateKindName(plan_.rewrittenKind) + " file could not be rewritten");
  }
  std::vector<std::vector<std::uint8_t>> windowParts(UNITS);
  for (int unit = 0; unit < static_cast<int>(units_.size()); ++unit) {
    const Unit& u = units_[unit];
    if (!u.swappedOut) sim_.WaitIdle(u.name);
    const auto got = u.swappedOut ? u.stream : sim_.Stream(u.name);
    const auto violations = u.swappedOut ? u.violations : sim_.Violations(u.name);

    // Every row of either station bound to this unit at its press.
    struct Bound {
      bool window;
      int row;
    };
    std::vector<Bound> bound;
    std::vector<UnitAudit::Row> rows;
    for (int r = 0; r < UNITS; ++r) {
      if (windowRows_[r] != unit) continue;
      bound.push_back({true, r});
      rows.push_back(ExpectedRow(plan_.files, u.resetMode, driver_.RowReadsComplete(r), true));
    }
    if (other_) {
      for (int r = 0; r < static_cast<int>(other_->rows.size()); ++r) {
        if (other_->rows[r] != unit) continue;
        bound.push_back({false, r});
        rows.push_back(ExpectedRow(other_->files, u.resetMode, SecondRowText(r) == texts::COMPLETE, false));
      }
    }

    const UnitAudit::Result result = UnitAudit::Judge(got, rows);
    for (std::size_t i = 0; i < bound.size(); ++i) {
      const UnitAudit::Verdict& v = result.rows[i];
      const std::string row = bound[i].window
                                  ? WindowRowName(bound[i].row)
                                  : texts::RowName(static_cast<std::uint8_t>(bound[i].row)) + " of the second station";
      if (bound[i].window) windowParts[bound[i].row].assign(got.begin() + v.from, got.begin() + v.to);
      if (v.finding == UnitAudit::Finding::FalseComplete) {
        ++tally_.falseCompletes;
        tally_.bytesLostInCompleted += v.bytesOff;
        Report(u.name + ": " + row + " reads Complete, but its part of the unit's stream is " +
               std::to_string(v.bytesOff) + " bytes off");
      } else if (v.finding == UnitAudit::Finding::NotItsStream) {
        ++tally_.otherProblems;
        Report(u.name + " holds bytes from " + row + " that are not the start of its stream");
      }
    }
    if (result.unowned > 0) {
      ++tally_.otherProblems;
      Report(u.name + ", bound to no row, was written (" + std::to_string(result.unowned) + " bytes)");
    }
    if (!violations.empty()) {
      ++tally_.otherProblems;
      Report(u.name + " saw a protocol violation: " + violations.front());
    }

    // A unit the batch threw nothing at must be updated, alone on its row.
    if (bound.size() != 1 || !bound[0].window || u.swappedOut) continue;
    const int r = bound[0].row;
    const UnitFault fault = plan_.units[r].fault;
    const bool healthy = fault == UnitFault::None || fault == UnitFault::ResetMode || fault == UnitFault::Slow;
    // After a rewrite only a unit that took the content of the press must read "Complete".
    const bool mustComplete = healthy && (!rewritten_ || got == rows[0].expected);
    if (mustComplete && (!rows[0].complete || result.rows[0].finding != UnitAudit::Finding::Fits)) {
      ++tally_.otherProblems;
      Report(u.name + " met no fault but was not updated; its row reads \"" + driver_.KindText(r).toStdString() + "\"");
    }
  }
  AuditRecords(windowParts);
}

void Soak::AuditRecords(const std::vector<std::vector<std::uint8_t>>& windowParts) {
  const auto history = store_.History("");
  if (!history) {
    ++tally_.otherProblems;
    Report("the records cannot be read: " + store_.LastError());
    return;
  }
  for (int r = 0; r < UNITS; ++r) {
    const Unit& unit = units_[windowRows_[r]];
    const std::string rowName = texts::RowName(static_cast<std::uint8_t>(r));
    std::vector<const records::UnitRecord*> found;
    for (const records::UnitRecord& record : *history)
      if (record.batchId == recorder_.BatchId() && record.row == rowName) found.push_back(&record);
    if (found.size() != 1) {
      ++tally_.otherProblems;
      Report(WindowRowName(r) + " has " + std::to_string(found.size()) + " records");
      continue;
    }
    const records::UnitRecord& record = *found[0];
    if (record.devicePath != sim_.ClassFolder() + "/" + unit.name) {
      ++tally_.falseRecords;
      Report(WindowRowName(r) + "'s record names the unit \"" + record.devicePath + "\"");
    }
    if ((record.result == texts::COMPLETE) != driver_.RowReadsComplete(r)) {
      ++tally_.falseRecords;
      Report(WindowRowName(r) + "'s record reads \"" + record.result + "\", the row \"" +
             driver_.KindText(r).toStdString() + "\"");
    }

    // What the unit took of each file is the part of its stream where the
    // file's blocks lie.
    const auto spans = testsupport::ExpectedFileSpans(unit.resetMode, plan_.files);
    const std::vector<std::uint8_t>& part = windowParts[r];
    for (const records::FileEntry& entry : record.files) {
      const auto kind = std::find_if(std::begin(UPDATE_KINDS), std::end(UPDATE_KINDS),
                                     [&](UpdateKind k) { return entry.kind == UpdateKindName(k); });
      if (kind == std::end(UPDATE_KINDS) || !plan_.files.count(*kind)) {
        ++tally_.falseRecords;
        Report(WindowRowName(r) + "'s record names a file of kind \"" + entry.kind + "\" it was not sent");
        continue;
      }
      const auto [begin, end] = spans.at(*kind);
      const std::vector<std::uint8_t> took(part.begin() + static_cast<std::ptrdiff_t>(std::min(begin, part.size())),
                                           part.begin() + static_cast<std::ptrdiff_t>(std::min(end, part.size())));
      const auto& file = plan_.files.at(*kind);
      std::string wrong;
      if (!entry.sha256.empty() && entry.sha256 != Sha256Hex(took))
        wrong = "a SHA-256 of bytes the unit did not take";
      else if (!entry.sha256.empty() && std::uint64_t{entry.blocksSent} * PACKET_SIZE != took.size())
        wrong = std::to_string(entry.blocksSent) + " blocks taken beside the SHA-256 of " +
                std::to_string(took.size()) + " bytes";
      else if (entry.bytesSent > took.size() || std::uint64_t{entry.blocksSent} * PACKET_SIZE > took.size())
        wrong = std::to_string(entry.blocksSent) + " blocks taken, more than the unit took";
      else if (entry.result == texts::COMPLETE &&
               entry.sha256 != Sha256Hex(testsupport::ExpectedFileBytes(*kind, file)))
        wrong = "Complete for other bytes than the file's at the press";
      else if (!entry.fileSha256.empty() && entry.fileSha256 != Sha256Hex(file))
        wrong = "a SHA-256 of the whole file that is not the file's at the press";
      if (wrong.empty()) continue;
      ++tally_.falseRecords;
      Report(WindowRowName(r) + "'s record of its " + entry.kind + " file names " + wrong);
    }
  }
}

UnitAudit::Row Soak::ExpectedRow(const std::map<UpdateKind, std::vector<std::uint8_t>>& files, bool resetMode,
                                 bool complete, bool window) const {
  UnitAudit::Row row;
  row.expected = testsupport::ExpectedStream(resetMode, files);
  row.complete = complete;
  if (!window) return row;
  // A worker that read the file while it was rewritten may have sent any of
  // its contents at each byte, and a firmware image read short is zeros
  // beyond what was read.
  for (const auto& [kind, fresh] : rewrittenTo_) {
    auto variant = files;
    variant[kind] = fresh;
    row.alternatives.push_back(testsupport::ExpectedStream(resetMode, variant));
    if (kind == UpdateKind::FW && plan_.rewriteTruncates) {
      variant[kind].assign(fresh.size(), 0);
      row.alternatives.push_back(testsupport::ExpectedStream(resetMode, variant));
    }
  }
  return row;
}

std::string Soak::WindowRowName(int row) const {
  return texts::RowName(static_cast<std::uint8_t>(row)) + " of the window";
}

void Soak::Report(const std::string& what) {
  std::fprintf(stderr, "soak: batch %d: %s\n", tally_.batches, what.c_str());
}

}  // namespace faults
