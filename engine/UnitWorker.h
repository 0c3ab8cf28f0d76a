#pragma once
// One unit's whole conversation: hold its unit and open its pipes, probe and
// boot it, then one pass per ticked kind in the order DB, VOICE, IMAGE, DEMO,
// FW, each file as a start command followed by 64-byte blocks, reporting on
// the unit's own row.
#include "engine/CommandPacket.h"
#include "engine/ContentDigest.h"
#include "engine/UnitBatch.h"
#include "engine/UnitRecorder.h"
#include "engine/WorkerParam.h"
#include "platform/Handle.h"
#include "platform/Sha256.h"

#include <cstdint>

// The worker thread's procedure; returns 0 on every way out.
std::uint32_t UnitWorkerProc(WorkerParam* param);

class UnitWorker {
 public:
  static constexpr std::uint32_t PAUSE_BEFORE_FILE_MS = 1000;
  static constexpr std::uint32_t PAUSE_AFTER_FILE_MS = 500;
  // A data file is read this many blocks at a time into the image buffer:
  // one read system call per block would cost as much as the block's write.
  static constexpr std::uint32_t READ_AHEAD_BLOCKS = FW_IMAGE_SIZE / PACKET_SIZE;

  explicit UnitWorker(const WorkerParam& param);
  void Run();

  // The bar's position after `blocksSent` of a file's `blockCount` blocks, rounded down.
  static std::uint32_t PercentDone(std::uint32_t blocksSent, std::uint32_t blockCount);

 private:
  enum class Exchange { Done, NotWritten, NotAnswered };

  // Everything up to the last pass; false when the worker ended on a failure or a stop.
  bool Converse();
  bool OpenUnit();
  bool OpenPipe(std::uint8_t pipeNumber, platform::HANDLE& pipe);
  // Writes a handshake command and reads its 64-byte reply.
  Exchange Handshake(const CommandPacket& command);
  bool SendFile(UpdateKind kind);
  bool SendBlocks(UpdateKind kind);
  // Whether what the unit took of this file is what the file held at the press.
  bool TookPressContent(int kind);
  // What the unit has taken of the current file, for its record.
  UnitRecorder::SentFile TakenOfFile(int kind);
  bool Write(const std::uint8_t* bytes);
  // Each ends the worker's work on a failure (a stop asked for by the window
  // is none and reports nothing): the row shows `rowText` and nobody is told.
  bool FailQuietly(const char* rowText);
  // ... the row shows the message, then the operator is shown it.
  bool FailTelling(const char* message);
  // ... the unit could not be taken (in use, held by a driver, no access):
  // the row shows `rowText`, the operator is told `message` once per batch
  // for each refusal.
  bool FailRefused(UnitBatch::Refusal refusal, const char* rowText, const char* message);
  // The result the records keep for a file or the worker that ended now.
  const char* EndText(bool done) const;
  void CloseAll();

  const std::uint8_t slot;
  UnitBatch& batch;
  // The unit this worker's slot was bound to at launch.
  const char* const devicePath;
  platform::HANDLE unitHold = platform::INVALID_HANDLE_VALUE;
  platform::HANDLE outPipe = platform::INVALID_HANDLE_VALUE;
  platform::HANDLE inPipe = platform::INVALID_HANDLE_VALUE;
  // The batch's open file of the current kind; the station closes it.
  platform::HANDLE dataFile = platform::INVALID_HANDLE_VALUE;
  bool unitInResetMode = false;
  // A write of this unit's record failed after it had started.
  bool recordNotWritten = false;
  // The row's text of the failure that ended the work, for the records.
  const char* failureText = nullptr;
  std::uint32_t totalBytes = 0;
  std::uint32_t blockCount = 0;
  std::uint32_t blocksSent = 0;
  // What this unit was sent of the current file, block by block as written,
  // and its hex once the unit has taken it all ("" until then).
  platform::Sha256 sentHash;
  ContentDigest::Hex sentHex = {};
  std::uint8_t packet[PACKET_SIZE] = {};
  std::uint8_t reply[PACKET_SIZE] = {};
  // The FW image, and for the other kinds the read-ahead of the data file.
  std::uint8_t image[FW_IMAGE_SIZE] = {};
};
