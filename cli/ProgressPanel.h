#pragma once
// The status reports of a batch without a window: every report lands on a
// status board (the latest state of each row, for the live lines), and each
// change of a unit's state (a new kind, "wait..", "Complete", a failure) is
// also queued as an event and wakes the printing loop through a waitable.
// Progress within a file is not an event: a block costs the board's lock only.
#include "engine/StatusBoard.h"
#include "engine/UnitRowState.h"
#include "platform/WakeEvent.h"

#include <mutex>
#include <vector>

class ProgressPanel final : public StatusPanel {
 public:
  struct Event {
    std::uint8_t slot;
    UnitRowState row;  // the row as that report left it
  };

  ProgressPanel() = default;
  ProgressPanel(const ProgressPanel&) = delete;
  ProgressPanel& operator=(const ProgressPanel&) = delete;

  void ResetRow(std::uint8_t slot) override { board_.ResetRow(slot); }
  void ShowUpdateKind(std::uint8_t slot, UpdateKind kind) override;
  void BeginProgress(std::uint8_t slot) override;
  void ShowProgress(std::uint8_t slot, std::uint32_t percent, std::uint32_t bytesSent,
                    std::uint32_t totalBytes) override;
  void ShowWaiting(std::uint8_t slot) override;
  void ShowComplete(std::uint8_t slot) override;
  void ShowFailure(std::uint8_t slot, const char* text) override;

  const StatusBoard& Board() const { return board_; }
  // Ready while events are queued or after Wake.
  platform::Waitable Signal() const { return wake_.Get(); }
  // Wakes the loop without an event (the batch has ended).
  void Wake() { wake_.Raise(); }
  // The queued events in report order; empties the queue and clears the waitable.
  std::vector<Event> Take();

 private:
  void Queue(std::uint8_t slot);

  StatusBoard board_;
  std::mutex mutex_;
  std::vector<Event> events_;
  platform::WakeEvent wake_;
};
