#pragma once
// The unit records of the station's batches, kept in a record store: one
// record per served unit, created running when its worker starts and
// finished when it ends, and one entry per file with what the unit took and
// the digests the engine proved it by.
#include "engine/UnitRecorder.h"
#include "engine/UnitSlots.h"
#include "records/RecordStore.h"

#include <atomic>
#include <string>

namespace records {

class BatchRecorder final : public UnitRecorder {
 public:
  // A store that is not open refuses every launch.
  explicit BatchRecorder(RecordStore& store);

  std::string BatchStarting(const Batch& batch) override;
  bool UnitStarted(std::uint8_t slot, const char* devicePath, const char* serial) override;
  const char* RefusalText() const override { return refusal_.c_str(); }
  bool FileEnded(std::uint8_t slot, UpdateKind kind, const SentFile& sent, const char* result) override;
  bool UnitEnded(std::uint8_t slot, bool resetMode, const char* result) override;

  // The running or last batch's id in the store; 0 before the first.
  std::int64_t BatchId() const { return batchId_.load(); }

 private:
  RecordStore& store_;
  // Names the store as it stands at the launch; fixed while the batch runs.
  std::string refusal_;
  std::atomic<std::int64_t> batchId_{0};
  // Written by the launch before any worker starts, read by the workers.
  Batch batch_;
  std::int64_t records_[UNIT_SLOTS] = {};
};

}  // namespace records
