#include "engine/DownloadStation.h"

#include "engine/CommandPacket.h"
#include "engine/StationTexts.h"
#include "engine/UnitWorker.h"
#include "platform/FileIo.h"

#include <cstdio>
#include <cstring>
#include <system_error>

using namespace platform;

DownloadStation::DownloadStation(StatusPanel& panel, OperatorMessages& messages, platform::Clock& clock,
                                 std::function<void()> batchEnded)
    : panel_(panel), messages_(messages), clock_(clock), batchEnded_(std::move(batchEnded)) {
  for (HANDLE& file : batchFiles) file = INVALID_HANDLE_VALUE;
}

DownloadStation::~DownloadStation() {
  StopWorkers();
  CloseBatchFiles();
}

LaunchResult DownloadStation::Launch(const LaunchRequest& request) {
  // Clearing the table under running workers would cut their batch short.
  if (BatchRunning()) return {false, texts::BATCH_STILL_RUNNING};
  JoinThreads();

  selectedKindCount = 0;
  std::memset(jobFlags, 0, sizeof jobFlags);
  RefreshUnitCount();
  const int served = BindUnits();
  if (connectedUnitCount == 0) return {false, texts::DEVICE_NOT_CONNECTED};
  if (served == 0) return {false, roster_.Pinned() ? texts::NO_UNIT_IN_ROWS : texts::DEVICE_NOT_CONNECTED};
  if (request.modelCode == NO_MODEL) return {false, texts::SELECT_MODEL_FIRST};
  selectedKindCount = 0;
  if (FillJobFlags(request) == 0) return {false, texts::CHECK_FILE_SELECTION};
  if (std::string refusal = OpenBatchFiles(request); !refusal.empty()) {
    CloseBatchFiles();
    return {false, refusal};
  }
  if (std::string refusal; !UnsentBytesAllowed(request, refusal)) {
    CloseBatchFiles();
    return {false, refusal};
  }

  if (recorder_ != nullptr) {
    // No unit is written without its record: a keeper that cannot write refuses the batch.
    UnitRecorder::Batch batch;
    batch.model = request.modelName;
    for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
      batch.ticked[k] = request.ticked[k];
      batch.paths[k] = batchPaths[k];
      batch.sizes[k] = batchFileSizes[k];
    }
    if (std::string refusal = recorder_->BatchStarting(batch); !refusal.empty()) {
      CloseBatchFiles();
      return {false, refusal};
    }
  }

  LaunchResult result{true, {}};
  if (roster_.Unserved() > 0)
    result.message = roster_.Pinned() ? texts::UnitsNotInRows(roster_.Unserved())
                                      : texts::OnlyFirstUnitsServed(UNIT_SLOTS, connectedUnitCount);

  // Every row, served or not: a row's texts speak of this batch only, so a
  // row pinned to a socket that is empty now keeps no earlier "Complete".
  for (int i = 0; i < UNIT_SLOTS; ++i) panel_.ResetRow(static_cast<std::uint8_t>(i));
  stopRequested_ = false;
  for (std::atomic<bool>& told : refusalTold_) told = false;
  recordNotWrittenTold_ = false;
  runningWorkers_ = served;
  starter_ = std::thread(&DownloadStation::StartWorkers, this);
  return result;
}

std::int32_t DownloadStation::FillJobFlags(const LaunchRequest& request) {
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    if (!request.ticked[k]) continue;
    if (request.paths[k].empty()) return 0;
    std::memset(jobFlags[k], 1, UNIT_SLOTS);
    ++selectedKindCount;
  }
  return selectedKindCount;
}

std::string DownloadStation::OpenBatchFiles(const LaunchRequest& request) {
  // The start command carries a 32-bit byte count; a larger file cannot be
  // announced. The size is taken on the open file the workers will read, so
  // no file swapped in later can slip past this check.
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    batchPaths[k] = request.ticked[k] ? request.paths[k] : std::string();
    batchFiles[k] = INVALID_HANDLE_VALUE;
    batchFileSizes[k] = 0;
    if (!request.ticked[k]) continue;
    batchFiles[k] = OpenFile(batchPaths[k].c_str(), GENERIC_READ, FILE_SHARE_READ);
    if (batchFiles[k] == INVALID_HANDLE_VALUE) continue;
    std::uint32_t high = 0;
    batchFileSizes[k] = GetFileSize(batchFiles[k], &high);
    if (high != 0) return texts::FileTooLarge(UPDATE_KINDS[k]);
  }
  return {};
}

bool DownloadStation::UnsentBytesAllowed(const LaunchRequest& request, std::string& refusal) const {
  std::string unsent;
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    if (batchFiles[k] == INVALID_HANDLE_VALUE) continue;
    const std::uint32_t size = batchFileSizes[k];
    const std::uint32_t left =
        UPDATE_KINDS[k] == UpdateKind::FW ? (size > FW_IMAGE_SIZE ? size - FW_IMAGE_SIZE : 0) : size % PACKET_SIZE;
    if (left == 0) continue;
    if (!unsent.empty()) unsent += '\n';
    unsent += texts::UnsentBytes(UPDATE_KINDS[k], batchPaths[k], size, left);
  }
  if (unsent.empty()) return true;
  if (request.sendUnsentBytes) {
    // The operator's answer is final: a No needs no message of its own.
    return request.sendUnsentBytes(unsent);
  }
  refusal = unsent;
  return false;
}

int DownloadStation::BindUnits() {
  int served = 0;
  for (int i = 0; i < UNIT_SLOTS; ++i) {
    batchIdentities[i].clear();
    batchSerials[i].clear();
    // The roster's paths fit: they come from the same walk's buffers.
    std::snprintf(batchUnits[i], sizeof batchUnits[i], "%s", roster_.RowPath(i));
    if (batchUnits[i][0] == '\0') continue;
    ++served;
    batchIdentities[i] = DevicePlugIdentity(batchUnits[i]);
    char serial[128];
    if (GetDeviceSerialNumber(batchUnits[i], serial, sizeof serial)) batchSerials[i] = serial;
  }
  return served;
}

bool DownloadStation::BoundUnitPresent(std::uint8_t slot) const {
  return slot < UNIT_SLOTS && !batchIdentities[slot].empty() &&
         DevicePlugIdentity(batchUnits[slot]) == batchIdentities[slot];
}

void DownloadStation::DigestBatchFiles() {
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    batchDigested[k] = false;
    if (batchFiles[k] == INVALID_HANDLE_VALUE) continue;
    ContentDigest::Digest whole;
    batchDigested[k] = ContentDigest::OfBatchFile(batchFiles[k], batchFileSizes[k], UPDATE_KINDS[k] == UpdateKind::FW,
                                                  whole, batchSentDigests[k]);
    if (batchDigested[k]) ContentDigest::ToHex(whole, batchFileDigests[k]);
  }
}

void DownloadStation::CloseBatchFiles() {
  for (HANDLE& file : batchFiles) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
}

std::uint8_t DownloadStation::RefreshUnitCount() {
  roster_.Refresh(usb);
  connectedUnitCount = static_cast<std::uint8_t>(roster_.Present());
  return connectedUnitCount;
}

void DownloadStation::StartWorkers() {
  // Here rather than at the press: a large file would hold the window.
  DigestBatchFiles();
  for (int i = 0; i < UNIT_SLOTS; ++i) {
    if (batchUnits[i][0] == '\0') continue;  // a row without a unit gets no worker
    if (StopRequested()) {
      for (; i < UNIT_SLOTS; ++i)
        if (batchUnits[i][0] != '\0') WorkerEnded();
      return;
    }
    workerParams[i] = {static_cast<std::uint8_t>(i), this};
    try {
      workers_[i] = std::thread([this, param = &workerParams[i]] {
        UnitWorkerProc(param);
        WorkerEnded();
      });
    } catch (const std::system_error&) {
      WorkerEnded();  // that slot is not served; the others go on
    }
    clock_.Sleep(START_INTERVAL_MS);
  }
}

void DownloadStation::WorkerEnded() {
  if (runningWorkers_.fetch_sub(1) != 1) return;
  // The last worker is done with the batch's files; the next launch joins
  // this thread before it opens its own.
  CloseBatchFiles();
  if (batchEnded_) batchEnded_();
}

void DownloadStation::StopWorkers() {
  stopRequested_ = true;
  JoinThreads();
}

void DownloadStation::WaitForBatch() { JoinThreads(); }

void DownloadStation::JoinThreads() {
  // The starter is joined first: it is the only writer of workers_.
  if (starter_.joinable()) starter_.join();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
}
