#pragma once
// The station without a window: launches batches on the same engine and
// launch checks as the window, waits for units through the device-change
// notification, prints progress, and in line mode runs batch after batch.
// Runs on the caller's thread; the fixed pauses go through the given clock.
#include "cli/BatchOptions.h"
#include "cli/ConsoleMessages.h"
#include "cli/InterruptCounter.h"
#include "cli/ProgressPanel.h"
#include "cli/ProgressPrinter.h"
#include "engine/DownloadStation.h"
#include "platform/UnitChangeWatcher.h"
#include "records/BatchRecorder.h"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

class BatchSession {
 public:
  static constexpr int EXIT_COMPLETE = 0;
  static constexpr int EXIT_FAILED = 1;
  static constexpr int EXIT_REFUSED = 2;
  static constexpr int EXIT_INTERRUPTED = 130;
  // After the texts of files whose last bytes will not reach the units.
  static constexpr const char* UNSENT_BYTES_HINT = "Not sent: give --allow-unsent-bytes to send them so.";
  // How often the live lines are redrawn on a terminal.
  static constexpr int REFRESH_MS = 200;

  // Every launch is recorded through `recorder` and refused when it cannot be.
  BatchSession(const BatchOptions& options, platform::Clock& clock, std::ostream& out, ConsoleMessages& console,
               InterruptCounter& interrupts, bool terminal, records::BatchRecorder& recorder);
  // Every batch the options ask for; the exit status.
  int Run();

 private:
  enum class Waited { Ready, TimedOut, Interrupted };
  struct Outcome {
    bool refused = false;
    std::string refusal;
    bool failed = false;
    std::vector<std::string> served;  // each served unit's UnitRoster::Identify
  };

  Waited WaitForUnits(int count);
  Waited WaitUntilGone(const std::vector<std::string>& served);
  // Waits for a device change or an interrupt, until `deadline` when
  // `limited`, and no longer than the watcher allows before the next count.
  Waited WaitForChange(bool limited, std::chrono::steady_clock::time_point deadline);
  Outcome RunBatch();
  void HandleInterrupts();

  const BatchOptions& options_;
  ConsoleMessages& console_;
  InterruptCounter& interrupts_;
  records::BatchRecorder& recorder_;
  const bool terminal_;
  ProgressPanel panel_;
  ProgressPrinter printer_;
  platform::UnitChangeWatcher watcher_;
  int batches_ = 0;
  int interruptsSeen_ = 0;
  // Declared last: destroyed first, so no worker outlives what it reports to.
  DownloadStation station_;
};
