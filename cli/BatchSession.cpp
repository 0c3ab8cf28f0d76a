#include "cli/BatchSession.h"

#include "engine/ModelCatalog.h"
#include "engine/StationTexts.h"

#include <algorithm>
#include <cmath>

BatchSession::BatchSession(const BatchOptions& options, platform::Clock& clock, std::ostream& out,
                           ConsoleMessages& console, InterruptCounter& interrupts, bool terminal,
                           records::BatchRecorder& recorder)
    : options_(options),
      console_(console),
      interrupts_(interrupts),
      recorder_(recorder),
      terminal_(terminal && !options.json),
      printer_(out, !terminal_, !options.quiet),
      watcher_(platform::ChosenUnitSource(), UNIT_INTERFACE_GUID),
      station_(panel_, console_, clock, [this] { panel_.Wake(); }) {
  station_.SetRecorder(&recorder_);
}

int BatchSession::Run() {
  int target = options_.waitUnits;
  bool anyFailed = false;
  for (;;) {
    if (target > 0) {
      const Waited waited = WaitForUnits(target);
      if (waited == Waited::Interrupted) return EXIT_INTERRUPTED;
      if (waited == Waited::TimedOut) {
        console_.Print("Error : " + std::to_string(station_.Roster().Served()) + " of " + std::to_string(target) +
                       " units present when the wait ended.");
        if (batches_ == 0) return EXIT_REFUSED;
        return anyFailed ? EXIT_FAILED : EXIT_COMPLETE;
      }
    } else if (interrupts_.Count() > 0) {
      return EXIT_INTERRUPTED;
    }
    const Outcome outcome = RunBatch();
    if (outcome.refused) {
      // In line mode a unit pulled between the wait and the launch is no reason to stop the line.
      const bool unitsGone = outcome.refusal == texts::DEVICE_NOT_CONNECTED;
      if (batches_ == 0 || !options_.repeat || !unitsGone || target == 0) return EXIT_REFUSED;
      continue;
    }
    anyFailed = anyFailed || outcome.failed;
    if (interrupts_.Count() > 0) return EXIT_INTERRUPTED;
    if (!options_.repeat) return outcome.failed ? EXIT_FAILED : EXIT_COMPLETE;
    if (target == 0) target = static_cast<int>(outcome.served.size());
    if (WaitUntilGone(outcome.served) == Waited::Interrupted) return EXIT_INTERRUPTED;
  }
}

BatchSession::Waited BatchSession::WaitForChange(bool limited, std::chrono::steady_clock::time_point deadline) {
  if (interrupts_.Count() > 0) return Waited::Interrupted;
  int timeoutMs = -1;
  if (limited) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Waited::TimedOut;
    timeoutMs = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30));
  }
  const int settle = watcher_.WaitLimitMs();
  if (settle >= 0 && (timeoutMs < 0 || timeoutMs > settle)) timeoutMs = settle;
  const platform::Waitable waitables[] = {watcher_.Signal(), interrupts_.Signal()};
  platform::WaitForAny(waitables, 2, timeoutMs);
  if (interrupts_.Count() > 0) return Waited::Interrupted;
  return Waited::Ready;
}

BatchSession::Waited BatchSession::WaitForUnits(int count) {
  const bool limited = options_.timeoutSeconds >= 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(options_.timeoutSeconds * 1000)));
  bool told = false;
  for (;;) {
    // Changes are taken before counting, so one that lands after the count wakes the wait.
    watcher_.TakeChanges();
    // Units in sockets that rows= does not name are not waited for: no row serves them.
    station_.RefreshUnitCount();
    const int present = station_.Roster().Served();
    if (present >= count) return Waited::Ready;
    if (!told)
      console_.Note("Waiting for " + std::to_string(count) + " units (" + std::to_string(present) + " present).");
    told = true;
    const Waited waited = WaitForChange(limited, deadline);
    if (waited != Waited::Ready) return waited;
  }
}

BatchSession::Waited BatchSession::WaitUntilGone(const std::vector<std::string>& served) {
  for (;;) {
    watcher_.TakeChanges();
    station_.RefreshUnitCount();
    bool anyLeft = false;
    for (const UnitRoster::Unit& present : station_.Roster().Units()) {
      const std::string identity = UnitRoster::Identify(present.devicePath);
      for (const std::string& unit : served) anyLeft = anyLeft || unit == identity;
    }
    if (!anyLeft) return Waited::Ready;
    const Waited waited = WaitForChange(false, {});
    if (waited != Waited::Ready) return waited;
  }
}

void BatchSession::HandleInterrupts() {
  interrupts_.Drain();
  const int count = interrupts_.Count();
  if (count == interruptsSeen_) return;
  if (interruptsSeen_ == 0)
    console_.Print("Interrupted: ending after the running batch (interrupt again to stop the units now).");
  if (count >= 2 && interruptsSeen_ < 2) {
    console_.Print("Interrupted again: stopping the units.");
    station_.StopWorkers();
  }
  interruptsSeen_ = count;
}

BatchSession::Outcome BatchSession::RunBatch() {
  LaunchRequest request;
  request.modelCode = 0;
  // Recorded as the window records it: "KT-C3/KT-C4" for --model KT-C4.
  request.modelName = ModelCatalog::RadioModelName(options_.radio);
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    request.ticked[k] = options_.ticked[k];
    request.paths[k] = options_.paths[k];
  }
  std::string unsent;
  request.sendUnsentBytes = [this, &unsent](const std::string& texts) {
    unsent = texts;
    return options_.allowUnsentBytes;
  };
  Outcome outcome;
  const LaunchResult launch = station_.Launch(request);
  if (!launch.started) {
    outcome.refused = true;
    outcome.refusal = unsent.empty() ? launch.message : unsent + "\n" + UNSENT_BYTES_HINT;
    console_.Print(outcome.refusal);
    return outcome;
  }
  if (!launch.message.empty()) console_.Print(launch.message);
  // The units the launch bound the rows to, as it counted them; a row pinned
  // to an empty socket has none and is not served.
  std::vector<ProgressPrinter::Row> rows;
  std::string devices[UNIT_SLOTS];
  for (std::uint8_t slot = 0; slot < UNIT_SLOTS; ++slot) {
    if (station_.BatchUnits()[slot][0] == '\0') continue;
    devices[slot] = station_.BatchUnits()[slot];
    rows.push_back({slot, devices[slot]});
    outcome.served.push_back(UnitRoster::Identify(devices[slot]));
  }
  ++batches_;
  const std::int64_t batch = recorder_.BatchId();
  printer_.BatchStarted(batch, rows);

  // Only this batch's reports count: a row's "Complete" from an earlier batch says nothing of this one.
  std::string ends[UNIT_SLOTS];
  const auto takeEvents = [&] {
    for (const ProgressPanel::Event& event : panel_.Take()) {
      if (devices[event.slot].empty()) continue;
      if (event.row.kindText == UnitRowState::KindText::Complete) ends[event.slot] = texts::COMPLETE;
      if (event.row.kindText == UnitRowState::KindText::Failure) ends[event.slot] = event.row.failure;
      printer_.UnitChanged(batch, devices[event.slot], event);
    }
  };
  for (;;) {
    takeEvents();
    if (!station_.BatchRunning()) break;
    if (terminal_) printer_.Refresh(panel_.Board());
    const platform::Waitable waitables[] = {panel_.Signal(), interrupts_.Signal()};
    platform::WaitForAny(waitables, 2, terminal_ ? REFRESH_MS : -1);
    HandleInterrupts();
  }
  station_.WaitForBatch();
  takeEvents();

  std::vector<ProgressPrinter::UnitEnd> unitEnds;
  for (const ProgressPrinter::Row& row : rows) {
    const std::uint8_t slot = row.slot;
    std::string result = ends[slot];
    // A worker that ended without a word: stopped by the operator, or its unit was gone before it began.
    if (result.empty()) result = station_.StopRequested() ? texts::INTERRUPTED : texts::ROW_ERROR;
    outcome.failed = outcome.failed || result != texts::COMPLETE;
    unitEnds.push_back({slot, row.device, result});
  }
  // The units got what their results say, but a line must not take a batch
  // whose records are missing or incomplete for a good one.
  outcome.failed = outcome.failed || station_.AnyRecordNotWritten();
  const int status = interrupts_.Count() > 0 ? EXIT_INTERRUPTED : outcome.failed ? EXIT_FAILED : EXIT_COMPLETE;
  printer_.BatchEnded(batch, unitEnds, status, panel_.Board());
  return outcome;
}
