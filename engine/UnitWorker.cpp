#include "engine/UnitWorker.h"

#include "engine/StationTexts.h"
#include "engine/UnitBatch.h"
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
    : slot(param.slot), batch(*param.batch), devicePath(batch.BoundUnitPath(slot)) {}

void UnitWorker::Run() {
  UnitRecorder* const recorder = batch.Recorder();
  if (recorder != nullptr && !recorder->UnitStarted(slot, devicePath, batch.BoundUnitSerial(slot).c_str())) {
    FailQuietly(texts::NO_RECORD);
    if (!batch.StopRequested() && batch.FirstToTellRecordNotWritten())
      batch.Messages().ShowMessage(slot, recorder->RefusalText());
    return;
  }
  const bool done = Converse() && !batch.StopRequested();
  if (done) batch.Panel().ShowComplete(slot);
  CloseAll();
  if (recorder != nullptr && !recorder->UnitEnded(slot, unitInResetMode, EndText(done))) recordNotWritten = true;
  // The row still says what the unit got. Told only now, once the unit is left
  // alone, since the operator's box holds this worker until OK.
  if (recordNotWritten && batch.FirstToTellRecordNotWritten())
    batch.Messages().ShowMessage(slot, recorder->RefusalText());
}

const char* UnitWorker::EndText(bool done) const {
  if (done) return texts::COMPLETE;
  if (batch.StopRequested()) return texts::INTERRUPTED;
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
  if (unitInResetMode) batch.Messages().ShowMessage(slot, texts::UNIT_IN_RESET_MODE);
  if (!unitInResetMode && Handshake(MakeBootCommand()) != Exchange::Done) return FailQuietly(texts::ROW_ERROR);

  for (std::int32_t pass = 0; pass < batch.SelectedKindCount(); ++pass) {
    if (batch.StopRequested()) return false;
    batch.Clock().Sleep(PAUSE_BEFORE_FILE_MS);
    int k = 0;
    while (k < UPDATE_KIND_COUNT && !batch.KindPending(k, slot)) ++k;
    if (k == UPDATE_KIND_COUNT) continue;
    const bool sent = SendFile(UPDATE_KINDS[k]);
    UnitRecorder* const recorder = batch.Recorder();
    if (recorder != nullptr && !recorder->FileEnded(slot, UPDATE_KINDS[k], TakenOfFile(k), EndText(sent)))
      recordNotWritten = true;
    if (!sent) return false;
    batch.Panel().ShowWaiting(slot);
    batch.KindSent(k, slot);
    dataFile = INVALID_HANDLE_VALUE;
    batch.Clock().Sleep(PAUSE_AFTER_FILE_MS);
  }
  return true;
}

bool UnitWorker::OpenUnit() {
  // Held from before the first pipe opens until after the last one closes: no
  // other worker or station can write into this unit meanwhile.
  unitHold = batch.UnitAccess().OpenUnit(devicePath);
  if (unitHold == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_SHARING_VIOLATION:
        return FailRefused(UnitBatch::Refusal::InUse, texts::UNIT_IN_USE, texts::UNIT_IN_USE);
      case ERROR_DEVICE_IN_USE:
        return FailRefused(UnitBatch::Refusal::HeldByDriver, texts::UNIT_HELD_BY_DRIVER, texts::UNIT_HELD_BY_DRIVER);
      case ERROR_ACCESS_DENIED:
        return FailRefused(UnitBatch::Refusal::NoAccess, texts::NO_ACCESS, texts::NO_ACCESS_HELP);
      default: return FailQuietly(texts::ROW_ERROR);
    }
  }
  if (!OpenPipe(CUsb::OUT_PIPE, outPipe) || !OpenPipe(CUsb::IN_PIPE, inPipe)) {
    // A unit folder may open for this user while its pipes do not.
    if (GetLastError() == ERROR_ACCESS_DENIED)
      return FailRefused(UnitBatch::Refusal::NoAccess, texts::NO_ACCESS, texts::NO_ACCESS_HELP);
    return FailQuietly(texts::ROW_ERROR);
  }
  // Checked once the pipes are open, before anything is written: a unit
  // pulled after the press and another put under its path gets nothing.
  const std::string& bound = batch.BoundUnitIdentity(slot);
  if (bound.empty() || HeldDeviceIdentity(devicePath, unitHold) != bound) return FailTelling(texts::UNIT_REPLACED);
  return true;
}

bool UnitWorker::OpenPipe(std::uint8_t pipeNumber, HANDLE& pipe) {
  pipe = batch.UnitAccess().OpenUnitPipe(slot, devicePath, pipeNumber);
  return pipe != INVALID_HANDLE_VALUE;
}

UnitWorker::Exchange UnitWorker::Handshake(const CommandPacket& command) {
  std::memcpy(packet, command.bytes, PACKET_SIZE);
  if (!Write(packet)) return Exchange::NotWritten;
  std::memset(reply, 0, PACKET_SIZE);
  if (batch.StopRequested() || !ReadFile(inPipe, reply, PACKET_SIZE, nullptr)) return Exchange::NotAnswered;
  return Exchange::Done;
}

bool UnitWorker::SendFile(UpdateKind kind) {
  const int k = static_cast<int>(kind);
  blocksSent = 0;
  sentHex[0] = '\0';
  dataFile = batch.BatchFile(k);
  if (dataFile == INVALID_HANDLE_VALUE) return FailTelling(texts::FILE_OPEN_ERROR);

  const bool fw = kind == UpdateKind::FW;
  if (fw && !unitInResetMode) {
    switch (Handshake(MakeBootLoadCommand())) {
      case Exchange::Done: break;
      case Exchange::NotWritten: return FailTelling(texts::BOOT_LOAD_TX_FAIL);
      case Exchange::NotAnswered: return FailTelling(texts::BOOT_LOAD_RX_FAIL);
    }
  }

  batch.Panel().ShowUpdateKind(slot, kind);
  totalBytes = fw ? FW_IMAGE_SIZE : batch.BatchFileSize(k);
  batch.Panel().BeginProgress(slot);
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
  sentHash.Restart();
  if (!SendBlocks(kind)) return false;
  // The last blocks may still sit in the pipe: the file counts as sent only
  // once the unit has taken them, or a unit pulled now would read "Complete".
  if (batch.StopRequested() || !FlushFileBuffers(outPipe)) return FailTelling(texts::DATA_TX_FAIL);
  if (!TookPressContent(k)) return FailTelling(texts::FILE_CHANGED);
  return true;
}

bool UnitWorker::TookPressContent(int kind) {
  ContentDigest::Digest took;
  if (!sentHash.Finish(took) || !batch.BatchDigested(kind)) return false;
  ContentDigest::ToHex(took, sentHex);
  return std::memcmp(took, batch.BatchSentDigest(kind), sizeof took) == 0;
}

UnitRecorder::SentFile UnitWorker::TakenOfFile(int kind) {
  UnitRecorder::SentFile taken;
  taken.fileSha256 = batch.BatchDigested(kind) ? batch.BatchFileDigest(kind) : "";
  if (sentHex[0] != '\0') {
    // Drained: the unit took every block written, and they were hashed.
    taken.blocksTaken = blocksSent;
    taken.sha256 = sentHex;
  } else {
    // Blocks still in the pipe, or queued, never reached the unit; when that
    // cannot be told, none counts. The start command went first, so what is
    // left unread beyond the blocks is it.
    std::uint32_t untaken = 0;
    const std::uint64_t written = std::uint64_t{blocksSent} * PACKET_SIZE;
    const bool known = outPipe != INVALID_HANDLE_VALUE && GetUntakenBytes(outPipe, untaken);
    taken.blocksTaken = known && written > untaken ? static_cast<std::uint32_t>((written - untaken) / PACKET_SIZE) : 0;
  }
  taken.bytesTaken = std::uint64_t{taken.blocksTaken} * PACKET_SIZE;
  return taken;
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
    sentHash.Update(block, PACKET_SIZE);
    ++blocksSent;
    batch.Panel().ShowProgress(slot, PercentDone(blocksSent, blockCount), PACKET_SIZE * blocksSent, totalBytes);
  }
  return true;
}

std::uint32_t UnitWorker::PercentDone(std::uint32_t blocksSent, std::uint32_t blockCount) {
  // 64-bit: 100 x blocks overflows 32 bits for files beyond about 2.7 GB.
  return static_cast<std::uint32_t>(std::uint64_t{100} * blocksSent / blockCount);
}

bool UnitWorker::Write(const std::uint8_t* bytes) {
  return !batch.StopRequested() && WriteFile(outPipe, bytes, PACKET_SIZE, nullptr);
}

bool UnitWorker::FailQuietly(const char* rowText) {
  failureText = rowText;
  if (!batch.StopRequested()) batch.Panel().ShowFailure(slot, rowText);
  return false;
}

bool UnitWorker::FailTelling(const char* message) {
  failureText = message;
  if (batch.StopRequested()) return false;
  batch.Panel().ShowFailure(slot, message);
  batch.Messages().ShowMessage(slot, message);
  return false;
}

bool UnitWorker::FailRefused(UnitBatch::Refusal refusal, const char* rowText, const char* message) {
  failureText = rowText;
  if (batch.StopRequested()) return false;
  batch.Panel().ShowFailure(slot, rowText);
  if (batch.FirstToTell(refusal)) batch.Messages().ShowMessage(slot, message);
  return false;
}

void UnitWorker::CloseAll() {
  batch.UnitAccess().CloseUnitPipe(slot, CUsb::OUT_PIPE);
  batch.UnitAccess().CloseUnitPipe(slot, CUsb::IN_PIPE);
  if (unitHold != INVALID_HANDLE_VALUE) CloseHandle(unitHold);
  unitHold = INVALID_HANDLE_VALUE;
}
