#pragma once
// The state one batch shares between the window's thread and the unit
// workers, and the Batch Update command that fills it and starts them. The
// window owns one station; every worker is handed it as its UnitBatch, which
// is all of the station a worker reaches. The window and the command line
// read the rest through the accessors below.
#include "engine/ContentDigest.h"
#include "engine/LaunchRequest.h"
#include "engine/LaunchResult.h"
#include "engine/OperatorMessages.h"
#include "engine/StatusPanel.h"
#include "engine/UnitBatch.h"
#include "engine/UnitDevicePath.h"
#include "engine/UnitRecorder.h"
#include "engine/UnitRoster.h"
#include "engine/UnitSlots.h"
#include "engine/WorkerParam.h"
#include "platform/Clock.h"
#include "usb/CUsb.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class DownloadStation : public UnitBatch {
 public:
  static constexpr std::uint32_t START_INTERVAL_MS = 100;
  using JobFlagTable = std::uint8_t[UPDATE_KIND_COUNT][UNIT_SLOTS];

  // `batchEnded` runs on the thread of the last worker of a batch to end.
  DownloadStation(StatusPanel& panel, OperatorMessages& messages, platform::Clock& clock,
                  std::function<void()> batchEnded);
  // Stops a running batch and waits for it: no worker outlives the station.
  ~DownloadStation();
  DownloadStation(const DownloadStation&) = delete;
  DownloadStation& operator=(const DownloadStation&) = delete;

  // The Batch Update command, on the window's thread. Refused while a batch
  // runs; otherwise clears the table, lists the units afresh and binds each
  // row to the unit the roster then gives it and to that unit's identity, checks
  // in order (a unit, a model, a file for every ticked kind, no file of 4 GiB
  // or more, the operator's consent to bytes that will not reach the units),
  // opens each chosen file once, resets every row and starts one worker
  // per row with a unit, 100 ms apart, from a starter thread so the window
  // stays responsive. The starter first takes each file's digests, before
  // any unit is written.
  LaunchResult Launch(const LaunchRequest& request);
  // Sets the row of every ticked kind that has a path; 0 when none is ticked
  // or a ticked kind has no path (the kinds after it are not looked at).
  std::int32_t FillJobFlags(const LaunchRequest& request);

  // Who keeps the unit records from the next launch on; none keeps none.
  void SetRecorder(UnitRecorder* recorder) { recorder_ = recorder; }
  UnitRecorder* Recorder() const override { return recorder_; }

  // connectedUnitCount := a fresh count, and the roster's rows with it (window's thread).
  std::uint8_t RefreshUnitCount();
  // The units present at the last count or launch and the rows that serve them.
  const UnitRoster& Roster() const { return roster_; }
  UnitRoster& Roster() { return roster_; }
  // Whether the unit the last launch bound `slot` to is still plugged in:
  // the same unit at the same device path (window's thread).
  bool BoundUnitPresent(std::uint8_t slot) const;

  bool BatchRunning() const { return runningWorkers_.load() > 0; }
  // Asks the workers to stop at their next transfer or pause and waits for
  // them, each at most about one transfer time-out.
  void StopWorkers();
  // Waits until the running batch, if any, has ended by itself.
  void WaitForBatch();
  bool StopRequested() const override { return stopRequested_.load(std::memory_order_relaxed); }
  // Whether a record of the running or last batch could not be written in full.
  bool AnyRecordNotWritten() const { return recordNotWrittenTold_.load(); }

  // The units present at the last refresh or launch, served by a row or not.
  std::uint8_t ConnectedUnitCount() const { return connectedUnitCount; }
  // The device paths the last launch bound the rows to, as it counted them
  // (empty for a row without a unit).
  const UnitDevicePath* BatchUnits() const { return batchUnits; }
  // The last launch's job table, and the record it handed each worker.
  const JobFlagTable& JobFlags() const { return jobFlags; }
  std::int32_t SelectedKindCount() const override { return selectedKindCount; }
  const WorkerParam& WorkerParams(std::uint8_t slot) const { return workerParams[slot]; }
  // The unit access the workers share, for a look at its handle table.
  const CUsb& Usb() const { return usb; }
  // Where the workers report.
  StatusPanel& Panel() override { return panel_; }

 private:
  // The worker's side (UnitBatch).
  const char* BoundUnitPath(std::uint8_t slot) const override { return batchUnits[slot]; }
  const std::string& BoundUnitIdentity(std::uint8_t slot) const override { return batchIdentities[slot]; }
  const std::string& BoundUnitSerial(std::uint8_t slot) const override { return batchSerials[slot]; }
  bool KindPending(int kind, std::uint8_t slot) const override { return jobFlags[kind][slot] != 0; }
  void KindSent(int kind, std::uint8_t slot) override { jobFlags[kind][slot] = 0; }
  platform::HANDLE BatchFile(int kind) const override { return batchFiles[kind]; }
  std::uint32_t BatchFileSize(int kind) const override { return batchFileSizes[kind]; }
  bool BatchDigested(int kind) const override { return batchDigested[kind]; }
  const ContentDigest::Digest& BatchSentDigest(int kind) const override { return batchSentDigests[kind]; }
  const ContentDigest::Hex& BatchFileDigest(int kind) const override { return batchFileDigests[kind]; }
  bool FirstToTell(Refusal refusal) override { return !refusalTold_[static_cast<int>(refusal)].exchange(true); }
  bool FirstToTellRecordNotWritten() override { return !recordNotWrittenTold_.exchange(true); }
  OperatorMessages& Messages() override { return messages_; }
  platform::Clock& Clock() override { return clock_; }
  CUsb& UnitAccess() override { return usb; }

  // The batch job table. Written by the launch before it starts the workers;
  // then each worker writes only its own slot's column.
  std::uint8_t jobFlags[UPDATE_KIND_COUNT][UNIT_SLOTS] = {};
  std::int32_t selectedKindCount = 0;
  WorkerParam workerParams[UNIT_SLOTS];
  // What the running batch sends, taken at launch: the paths as chosen, and
  // each ticked kind's file opened once with its size, which every worker
  // reads at its own offset. All units of a batch get the same bytes, whatever
  // happens to the path meanwhile; choosing another file changes the next
  // batch only. A file that did not open is INVALID_HANDLE_VALUE, and each
  // worker reports it when it gets to that kind.
  std::string batchPaths[UPDATE_KIND_COUNT];
  platform::HANDLE batchFiles[UPDATE_KIND_COUNT];
  std::uint32_t batchFileSizes[UPDATE_KIND_COUNT] = {};
  // The device path of each served slot's unit, from the launch's count ("" for
  // a row without a unit, which gets no worker): a unit plugged or pulled
  // during the batch never moves a worker to another unit. With it the unit's identity then
  // (platform::DevicePlugIdentity) and serial number, so that another unit put under that path is never written.
  UnitDevicePath batchUnits[UNIT_SLOTS] = {};
  std::string batchIdentities[UNIT_SLOTS];
  std::string batchSerials[UNIT_SLOTS];
  // Each ticked kind's digests, taken by the starter before any worker
  // starts: what every unit must take (`batchSentDigests`) and the whole file
  // (`batchFileDigests`, hex for the records). `batchDigested` is false for a
  // file that could not be read to its size, which then reaches no unit.
  ContentDigest::Digest batchSentDigests[UPDATE_KIND_COUNT] = {};
  ContentDigest::Hex batchFileDigests[UPDATE_KIND_COUNT] = {};
  bool batchDigested[UPDATE_KIND_COUNT] = {};

  CUsb usb;
  // The units present at the last refresh, served by a row or not. Unsigned:
  // 128 units or more must not read as a negative count.
  std::uint8_t connectedUnitCount = 0;

  StatusPanel& panel_;
  OperatorMessages& messages_;
  platform::Clock& clock_;

  void StartWorkers();
  void WorkerEnded();
  void JoinThreads();
  // Opens the ticked kinds' files; a refusal's message when one is 4 GiB or larger.
  std::string OpenBatchFiles(const LaunchRequest& request);
  // False when a file has bytes that will not reach the units and the
  // request does not send it so; `refusal` is then the launch's message.
  bool UnsentBytesAllowed(const LaunchRequest& request, std::string& refusal) const;
  // The rows the roster gives a unit; how many.
  int BindUnits();
  void DigestBatchFiles();
  void CloseBatchFiles();

  std::function<void()> batchEnded_;
  UnitRecorder* recorder_ = nullptr;
  std::atomic<int> runningWorkers_{0};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> refusalTold_[static_cast<int>(Refusal::COUNT)] = {};
  std::atomic<bool> recordNotWrittenTold_{false};
  UnitRoster roster_;
  std::thread starter_;
  std::thread workers_[UNIT_SLOTS];
};
