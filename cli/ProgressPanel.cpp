#include "cli/ProgressPanel.h"

void ProgressPanel::Queue(std::uint8_t slot) {
  {
    // Taken under the queue's lock, so events of one row keep the board's order.
    std::lock_guard lock(mutex_);
    events_.push_back({slot, board_.Snapshot(slot)});
  }
  Wake();
}

std::vector<ProgressPanel::Event> ProgressPanel::Take() {
  // Cleared before the queue is taken: an event queued meanwhile raises it again.
  wake_.Clear();
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  out.swap(events_);
  return out;
}

void ProgressPanel::ShowUpdateKind(std::uint8_t slot, UpdateKind kind) {
  board_.ShowUpdateKind(slot, kind);
  Queue(slot);
}

void ProgressPanel::BeginProgress(std::uint8_t slot) { board_.BeginProgress(slot); }

void ProgressPanel::ShowProgress(std::uint8_t slot, std::uint32_t percent, std::uint32_t bytesSent,
                                 std::uint32_t totalBytes) {
  board_.ShowProgress(slot, percent, bytesSent, totalBytes);
}

void ProgressPanel::ShowWaiting(std::uint8_t slot) {
  board_.ShowWaiting(slot);
  Queue(slot);
}

void ProgressPanel::ShowComplete(std::uint8_t slot) {
  board_.ShowComplete(slot);
  Queue(slot);
}

void ProgressPanel::ShowFailure(std::uint8_t slot, const char* text) {
  board_.ShowFailure(slot, text);
  Queue(slot);
}
