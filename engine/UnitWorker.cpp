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

UnitWorker::UnitWorker(const WorkerParam& param) : slot(param.slot), station(*param.station) {}

void UnitWorker::Run() {
  if (Converse() && !station.StopRequested()) station.panel.ShowComplete(slot);
  CloseAll();
}

bool UnitWorker::Converse() {
  if (!OpenPipes()) return false;
  if (!Handshake(MakeResetProbe())) return Fail(nullptr);
  unitInResetMode = IsResetModeReply(reply);
  if (unitInResetMode) station.messages.ShowMessage(slot, texts::UNIT_IN_RESET_MODE);
  if (!unitInResetMode && !Handshake(MakeBootCommand())) return Fail(nullptr);

  for (std::int32_t pass = 0; pass < station.selectedKindCount; ++pass) {
    if (station.StopRequested()) return false;
    station.clock.Sleep(PAUSE_BEFORE_FILE_MS);
    int k = 0;
    while (k < UPDATE_KIND_COUNT && station.jobFlags[k][slot] == 0) ++k;
    if (k == UPDATE_KIND_COUNT) continue;
    if (!SendFile(UPDATE_KINDS[k])) return false;
    station.panel.ShowWaiting(slot);
    station.jobFlags[k][slot] = 0;
    CloseHandle(dataFile);
    dataFile = INVALID_HANDLE_VALUE;
    station.clock.Sleep(PAUSE_AFTER_FILE_MS);
  }
  return true;
}

bool UnitWorker::OpenPipes() {
  CUsb& usb = station.usb;
  // A slot whose unit is no longer counted is left alone, row and all.
  if (slot >= usb.unitCount.load()) return Fail(nullptr, false);
  outPipe = usb.OpenUnitPipe(slot, 1);
  usb.pipeHandles[slot][1].store(outPipe);
  if (outPipe == INVALID_HANDLE_VALUE) return Fail(nullptr);
  if (slot >= usb.unitCount.load()) return Fail(nullptr, false);
  inPipe = usb.OpenUnitPipe(slot, 2);
  usb.pipeHandles[slot][2].store(inPipe);
  if (inPipe == INVALID_HANDLE_VALUE) return Fail(nullptr);
  return true;
}

bool UnitWorker::Handshake(const CommandPacket& command) {
  std::memcpy(packet, command.bytes, PACKET_SIZE);
  if (!Write(packet)) return false;
  std::memset(reply, 0, PACKET_SIZE);
  return !station.StopRequested() && ReadFile(inPipe, reply, PACKET_SIZE, nullptr);
}

bool UnitWorker::SendFile(UpdateKind kind) {
  const int k = static_cast<int>(kind);
  dataFile = OpenFile(station.batchPaths[k].c_str(), GENERIC_READ, FILE_SHARE_READ);
  if (dataFile == INVALID_HANDLE_VALUE) return Fail(texts::FILE_OPEN_ERROR);

  const bool fw = kind == UpdateKind::FW;
  if (fw && !unitInResetMode) {
    std::memcpy(packet, MakeBootLoadCommand().bytes, PACKET_SIZE);
    if (!Write(packet)) return Fail(texts::BOOT_LOAD_TX_FAIL);
    std::memset(reply, 0, PACKET_SIZE);
    if (station.StopRequested() || !ReadFile(inPipe, reply, PACKET_SIZE, nullptr))
      return Fail(texts::BOOT_LOAD_RX_FAIL);
  }

  station.panel.ShowUpdateKind(slot, kind);
  totalBytes = fw ? FW_IMAGE_SIZE : GetFileSize(dataFile, nullptr);
  station.panel.BeginProgress(slot);
  blockCount = totalBytes >> 6;

  CommandPacket start{};
  if (fw) {
    // The blocks go out from this image, so the unit receives exactly the
    // image whose trailer the start command carries; a short or failed read
    // leaves zeros.
    std::memset(image, 0, sizeof image);
    ReadFile(dataFile, image, FW_IMAGE_SIZE, nullptr);
    start = MakeFirmwareStartCommand(image);
  } else {
    start = MakeDataStartCommand(kind, totalBytes);
  }
  std::memcpy(packet, start.bytes, PACKET_SIZE);
  if (!Write(packet)) return Fail(nullptr);
  if (!SendBlocks(kind)) return false;
  // The last blocks may still sit in the pipe: the file counts as sent only
  // once the unit has taken them, or a unit pulled now would read "Complete".
  if (station.StopRequested() || !FlushFileBuffers(outPipe)) return Fail(texts::DATA_TX_FAIL);
  return true;
}

bool UnitWorker::SendBlocks(UpdateKind kind) {
  const bool fw = kind == UpdateKind::FW;
  // A data file is read up to 1,024 blocks at a time into the image buffer,
  // which only FW needs otherwise: one read system call per block would cost
  // as much as the block's pipe write.
  std::uint32_t blocksRead = 0;  // blocks in the image buffer
  std::uint32_t nextBlock = 0;   // the next of them to send
  for (blocksSent = 0; blocksSent < blockCount;) {
    const std::uint8_t* block = image + std::size_t{blocksSent} * PACKET_SIZE;
    if (!fw) {
      if (nextBlock == blocksRead) {
        const std::uint32_t want = std::min(blockCount - blocksSent, FW_BLOCK_COUNT) * PACKET_SIZE;
        std::uint32_t got = 0;
        if (!ReadFile(dataFile, image, want, &got) || got < PACKET_SIZE) return Fail(texts::DATA_READ_FAIL);
        blocksRead = got / PACKET_SIZE;
        nextBlock = 0;
      }
      block = image + std::size_t{nextBlock++} * PACKET_SIZE;
    }
    if (!Write(block)) return Fail(texts::DATA_TX_FAIL);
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

bool UnitWorker::Fail(const char* message, bool rowTouched) {
  // A stop asked for by the window is no failure to report.
  if (station.StopRequested()) return false;
  if (rowTouched) station.panel.ShowFailure(slot, message != nullptr ? message : texts::ROW_ERROR);
  if (message != nullptr) station.messages.ShowMessage(slot, message);
  return false;
}

void UnitWorker::CloseAll() {
  if (dataFile != INVALID_HANDLE_VALUE) CloseHandle(dataFile);
  dataFile = INVALID_HANDLE_VALUE;
  station.usb.CloseUnitPipe(outPipe);
  station.usb.CloseUnitPipe(inPipe);
}
