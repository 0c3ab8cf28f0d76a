#pragma once
// One unit's whole conversation: open its pipes, probe and boot it, then one
// pass per ticked kind in the order DB, VOICE, IMAGE, DEMO, FW, each file as a
// start command followed by 64-byte blocks, reporting on the unit's own row.
#include "engine/CommandPacket.h"
#include "engine/WorkerParam.h"
#include "platform/Handle.h"

#include <cstdint>

class DownloadStation;

// The worker thread's procedure; returns 0 on every way out.
std::uint32_t UnitWorkerProc(WorkerParam* param);

class UnitWorker {
 public:
  static constexpr std::uint32_t PAUSE_BEFORE_FILE_MS = 1000;
  static constexpr std::uint32_t PAUSE_AFTER_FILE_MS = 500;

  explicit UnitWorker(const WorkerParam& param);
  void Run();

 private:
  // Everything up to the last pass; false when the worker ended on a failure or a stop.
  bool Converse();
  bool OpenPipes();
  bool Handshake(const CommandPacket& command);
  bool SendFile(UpdateKind kind);
  bool SendBlocks(UpdateKind kind);
  bool Write(const std::uint8_t* bytes);
  // Ends the worker's work on a failure: the row shows it (a unit no longer
  // counted keeps its row untouched), then the message, if any, is shown.
  bool Fail(const char* message, bool rowTouched = true);
  void CloseAll();

  const std::uint8_t slot;
  DownloadStation& station;
  platform::HANDLE outPipe = platform::INVALID_HANDLE_VALUE;
  platform::HANDLE inPipe = platform::INVALID_HANDLE_VALUE;
  platform::HANDLE dataFile = platform::INVALID_HANDLE_VALUE;
  bool unitInResetMode = false;
  std::uint32_t totalBytes = 0;
  std::uint32_t blockCount = 0;
  std::uint32_t blocksSent = 0;
  std::uint8_t packet[PACKET_SIZE] = {};
  std::uint8_t reply[PACKET_SIZE] = {};
  std::uint8_t image[FW_IMAGE_SIZE] = {};
};
