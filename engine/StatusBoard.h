#pragma once
// The status reports kept as the latest state of each row, where the workers
// write and the window samples at screen rate. A report costs one short,
// almost never contended lock; nothing waits for a repaint.
#include "engine/StatusPanel.h"
#include "engine/UnitRowState.h"
#include "engine/UnitSlots.h"

#include <atomic>
#include <mutex>

class StatusBoard final : public StatusPanel {
 public:
  void ResetRow(std::uint8_t slot) override;
  void ShowUpdateKind(std::uint8_t slot, UpdateKind kind) override;
  void BeginProgress(std::uint8_t slot) override;
  void ShowProgress(std::uint8_t slot, std::uint32_t percent, std::uint32_t bytesSent,
                    std::uint32_t totalBytes) override;
  void ShowWaiting(std::uint8_t slot) override;
  void ShowComplete(std::uint8_t slot) override;
  void ShowFailure(std::uint8_t slot, const char* text) override;

  UnitRowState Snapshot(std::uint8_t slot) const;
  // Cheap check whether a row changed since a snapshot of the given version.
  std::uint64_t Version(std::uint8_t slot) const { return rows_[slot].version.load(std::memory_order_acquire); }

 private:
  struct Row {
    mutable std::mutex mutex;
    UnitRowState state;
    std::atomic<std::uint64_t> version{0};
  };
  template <typename Change>
  void Update(std::uint8_t slot, Change change);

  Row rows_[UNIT_SLOTS];
};
