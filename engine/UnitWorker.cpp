#include "engine/UnitWorker.h"

#include "engine/DownloadStation.h"
#include "engine/StationTexts.h"
#include "platform/FileIo.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace platform;

std::uint32_t UnitWorkerProc(WorkerParam* param) {
  // The image buffer is 64 KiB: one allocation per worker, none per block.
  auto worker = std::make_unique<UnitWorker>(*param);
  worker->Run();
  return 0;
}

UnitWorker::UnitWorker(const WorkerParam& param)
    : slot(param.slot), station(*param.station), devicePath(station.batchUnits[slot]) {}

void UnitWorker::Run() {
  UnitRecorder* const recorder = station.Recorder();
  if (recorder != nullptr && !recorder->UnitStarted(slot, devicePath)) {
    FailQuietly(texts::NO_RECORD);
    if (!station.StopRequested() && station.FirstToTellRecordNotWritten())
      station.messages.ShowMessage(slot, recorder->RefusalText());
    return;
  }
  const bool done = Converse() && !station.StopRequested();
  if (done) station.panel.ShowComplete(slot);
  CloseAll();
  if (recorder != nullptr && !recorder->UnitEnded(slot, unitInResetMode, EndText(done))) recordNotWritten = true;
  // The row still says what the unit got. Told only now, once the unit is left
  // alone, since the operator's box holds this worker until OK.
  if (recordNotWritten && station.FirstToTellRecordNotWritten())
    station.messages.ShowMessage(slot, recorder->RefusalText());
}

const char* UnitWorker::EndText(bool done) const {
  if (done) return texts::COMPLETE;
  if (station.StopRequested()) return texts::INTERRUPTED;
  return failureText != nullptr ? failureText : texts::ROW_ERROR;
}

bool UnitWorker::Converse() {
  if (!OpenUnit()) return false;
  // A reply that came after an earlier read gave up would answer the probe.
  DiscardInput(inPipe);
  switch (Handshake(MakeResetProbe())) {
    case Exchange::Done: break;
    case Exchange::NotWritten: return FailQuietly(texts::ROW_ERROR);
    case Exchange::NotAnswered: return FailQuietly(texts::NO_ANSWER);
  }
  unitInResetMode = IsResetModeReply(reply);
  if (unitInResetMode) station.messages.ShowMessage(slot, texts::UNIT_IN_RESET_MODE);
  if (!unitInResetMode && Handshake(MakeBootCommand()) != Exchange::Done) return FailQuietly(texts::ROW_ERROR);

  for (std::int32_t pass = 0; pass < station.selectedKindCount; ++pass) {
    if (station.StopRequested()) return false;
    station.clock.Sleep(PAUSE_BEFORE_FILE_MS);
    int k = 0;
    while (k < UPDATE_KIND_COUNT && station.jobFlags[k][slot] == 0) ++k;
    if (k == UPDATE_KIND_COUNT) continue;
    const bool sent = SendFile(UPDATE_KINDS[k]);
    UnitRecorder* const recorder = station.Recorder();
    if (recorder != nullptr && !recorder->FileEnded(slot, UPDATE_KINDS[k], blocksSent, EndText(sent)))
      recordNotWritten = true;
    if (!sent) return false;
    station.panel.ShowWaiting(slot);
    station.jobFlags[k][slot] = 0;
    dataFile = INVALID_HANDLE_VALUE;
    station.clock.Sleep(PAUSE_AFTER_FILE_MS);
  }
  return true;
}

bool UnitWorker::OpenUnit() {
  // Held from before the first pipe opens until after the last one closes: no
  // other worker or station can write into this unit meanwhile.
  unitHold = station.usb.OpenUnit(devicePath);
  if (unitHold == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? FailInUse() : FailQuietly(texts::ROW_ERROR);
  if (!OpenPipe(CUsb::OUT_PIPE, outPipe) || !OpenPipe(CUsb::IN_PIPE, inPipe)) return FailQuietly(texts::ROW_ERROR);
  return true;
}

bool UnitWorker::OpenPipe(std::uint8_t pipeNumber, HANDLE& pipe) {
  pipe = station.usb.OpenUnitPipeByPath(devicePath, pipeNumber);
  station.usb.pipeHandles[slot][pipeNumber].store(pipe);
  return pipe != INVALID_HANDLE_VALUE;
}

UnitWorker::Exchange UnitWorker::Handshake(const CommandPacket& command) {
  std::memcpy(packet, command.bytes, PACKET_SIZE);
  if (!Write(packet)) return Exchange::NotWritten;
  std::memset(reply, 0, PACKET_SIZE);
  if (station.StopRequested() || !ReadFile(inPipe, reply, PACKET_SIZE, nullptr)) return Exchange::NotAnswered;
  return Exchange::Done;
}

bool UnitWorker::SendFile(UpdateKind kind) {
  const int k = static_cast<int>(kind);
  blocksSent = 0;
  dataFile = station.batchFiles[k];
  if (dataFile == INVALID_HANDLE_VALUE) return FailTelling(texts::FILE_OPEN_ERROR);

  const bool fw = kind == UpdateKind::FW;
  if (fw && !unitInResetMode) {
    switch (Handshake(MakeBootLoadCommand())) {
      case Exchange::Done: break;
      case Exchange::NotWritten: return FailTelling(texts::BOOT_LOAD_TX_FAIL);
      case Exchange::NotAnswered: return FailTelling(texts::BOOT_LOAD_RX_FAIL);
    }
  }

  station.panel.ShowUpdateKind(slot, kind);
  totalBytes = fw ? FW_IMAGE_SIZE : station.batchFileSizes[k];
  station.panel.BeginProgress(slot);
  blockCount = totalBytes / PACKET_SIZE;

  CommandPacket start{};
  if (fw) {
    // The blocks go out from this image, so the unit receives exactly the
    // image whose trailer the start command carries; a short or failed read
    // leaves zeros.
    std::memset(image, 0, sizeof image);
    ReadFileAt(dataFile, 0, image, FW_IMAGE_SIZE, nullptr);
    start = MakeFirmwareStartCommand(image);
  } else {
    start = MakeDataStartCommand(kind, totalBytes);
  }
  std::memcpy(packet, start.bytes, PACKET_SIZE);
  if (!Write(packet)) return FailQuietly(texts::ROW_ERROR);
  if (!SendBlocks(kind)) return false;
  // The last blocks may still sit in the pipe: the file counts as sent only
  // once the unit has taken them, or a unit pulled now would read "Complete".
  if (station.StopRequested() || !FlushFileBuffers(outPipe)) return FailTelling(texts::DATA_TX_FAIL);
  return true;
}

bool UnitWorker::SendBlocks(UpdateKind kind) {
  const bool fw = kind == UpdateKind::FW;
  std::uint64_t fileOffset = 0;  // the next file byte to read
  std::uint32_t held = 0;        // file bytes in the image buffer
  std::uint32_t used = 0;        // ... of which already sent
  for (blocksSent = 0; blocksSent < blockCount;) {
    const std::uint8_t* block = nullptr;
    if (fw) {
      block = image + std::size_t{blocksSent} * PACKET_SIZE;  // FW has 1,024 blocks: always inside the image
    } else {
      if (held - used < PACKET_SIZE) {
        // A read that ended inside a block leaves its bytes for the next read.
        const std::uint32_t kept = held - used;
        std::memmove(image, image + used, kept);
        const std::uint32_t want = std::min(blockCount - blocksSent, READ_AHEAD_BLOCKS) * PACKET_SIZE - kept;
        std::uint32_t got = 0;
        if (!ReadFileAt(dataFile, fileOffset, image + kept, want, &got) || kept + got < PACKET_SIZE)
          return FailTelling(texts::DATA_READ_FAIL);
        fileOffset += got;
        held = kept + got;
        used = 0;
      }
      block = image + used;
      used += PACKET_SIZE;
    }
    if (!Write(block)) return FailTelling(texts::DATA_TX_FAIL);
    ++blocksSent;
    // 64-bit: 100 x blocks overflows 32 bits for files beyond about 2.7 GB.
    station.percentDone[slot] = static_cast<std::uint32_t>(std::uint64_t{100} * blocksSent / blockCount);
    station.panel.ShowProgress(slot, station.percentDone[slot], PACKET_SIZE * blocksSent, totalBytes);
  }
  return true;
}

bool UnitWorker::Write(const std::uint8_t* bytes) {
  return !station.StopRequested() && WriteFile(outPipe, bytes, PACKET_SIZE, nullptr);
}

bool UnitWorker::FailQuietly(const char* rowText) {
  failureText = rowText;
  if (!station.StopRequested()) station.panel.ShowFailure(slot, rowText);
  return false;
}

bool UnitWorker::FailTelling(const char* message) {
  failureText = message;
  if (station.StopRequested()) return false;
  station.panel.ShowFailure(slot, message);
  station.messages.ShowMessage(slot, message);
  return false;
}

bool UnitWorker::FailInUse() {
  failureText = texts::UNIT_IN_USE;
  if (station.StopRequested()) return false;
  station.panel.ShowFailure(slot, texts::UNIT_IN_USE);
  if (station.FirstToTellUnitInUse()) station.messages.ShowMessage(slot, texts::UNIT_IN_USE);
  return false;
}

void UnitWorker::CloseAll() {
  station.usb.CloseUnitPipe(outPipe);
  station.usb.CloseUnitPipe(inPipe);
  if (unitHold != INVALID_HANDLE_VALUE) CloseHandle(unitHold);
  unitHold = INVALID_HANDLE_VALUE;
}
