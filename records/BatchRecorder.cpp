/*
 * Turns the engine's launch, unit and file events into rows of the record store. BatchStarting
 * must succeed first, since the unit rows are begun under its batch id; UnitStarted then keeps
 * each slot's row id, which FileEnded and UnitEnded look up. An id of 0 means no row.
 */
#include "records/BatchRecorder.h"

#include "engine/CommandPacket.h"
#include "engine/StationTexts.h"
#include "engine/UpdateKind.h"

#include <filesystem>

namespace records {

BatchRecorder::BatchRecorder(RecordStore& store) : store_(store) {}

std::string BatchRecorder::BatchStarting(const Batch& batch) {
  refusal_ = std::string(texts::RECORDS_NOT_WRITTEN) + store_.Name();
  const std::int64_t id = store_.IsOpen() ? store_.BeginBatch(batch.model) : 0;
  // Leaves batch_, records_ and batchId_ as the last accepted batch set them.
  if (id == 0) return refusal_ + " (" + store_.LastError() + ")";
  batch_ = batch;
  // Row ids of the last batch are dropped, so a slot not yet started in this one cannot write to
  // them.
  for (std::int64_t& record : records_) record = 0;
  batchId_ = id;
  return {};
}

bool BatchRecorder::UnitStarted(std::uint8_t slot, const char* devicePath, const char* serial) {
  records_[slot] = store_.BeginUnit(batchId_.load(), texts::RowName(slot), devicePath, serial);
  return records_[slot] != 0;
}

bool BatchRecorder::FileEnded(std::uint8_t slot, UpdateKind kind, const SentFile& sent, const char* result) {
  if (records_[slot] == 0) return false;
  const int k = static_cast<int>(kind);
  FileEntry entry;
  entry.kind = UpdateKindName(kind);
  // The file as chosen, made absolute so the record still names it when read from elsewhere.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(batch_.paths[k], ec);
  entry.path = ec ? batch_.paths[k] : absolute.string();
  entry.size = batch_.sizes[k];
  entry.fileSha256 = sent.fileSha256;
  entry.bytesSent = sent.bytesTaken;
  entry.sha256 = sent.sha256;
  entry.blocksSent = sent.blocksTaken;
  // Integer division: a last partial packet of a data file is not counted.
  entry.blocksAnnounced = kind == UpdateKind::FW ? FW_BLOCK_COUNT : batch_.sizes[k] / PACKET_SIZE;
  entry.result = result;
  return store_.AddFile(records_[slot], entry);
}

bool BatchRecorder::UnitEnded(std::uint8_t slot, bool resetMode, const char* result) {
  if (records_[slot] == 0) return false;
  return store_.FinishUnit(records_[slot], resetMode, result);
}

}  // namespace records
