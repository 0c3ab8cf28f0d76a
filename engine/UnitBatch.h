#pragma once
// What a unit worker sees of the batch it serves, and all it may do there:
// the unit its slot was bound to at launch, what the batch sends, its own
// column of the job table, and the station's reports, messages, clock and
// unit access. The station is the one implementation; a worker reaches
// nothing else of it.
#include "engine/ContentDigest.h"
#include "engine/OperatorMessages.h"
#include "engine/StatusPanel.h"
#include "engine/UnitRecorder.h"
#include "platform/Clock.h"
#include "platform/Handle.h"
#include "usb/CUsb.h"

#include <cstdint>
#include <string>

class UnitBatch {
 public:
  // The unit `slot` was bound to at launch: its device path, the identity of
  // that plug of it (platform::DevicePlugIdentity) and its serial ("" for none).
  virtual const char* BoundUnitPath(std::uint8_t slot) const = 0;
  virtual const std::string& BoundUnitIdentity(std::uint8_t slot) const = 0;
  virtual const std::string& BoundUnitSerial(std::uint8_t slot) const = 0;

  // The passes each worker makes: the number of kinds ticked at launch.
  virtual std::int32_t SelectedKindCount() const = 0;
  // Whether `kind` is still to be sent to the unit in `slot`, and the worker
  // of that slot marking it sent.
  virtual bool KindPending(int kind, std::uint8_t slot) const = 0;
  virtual void KindSent(int kind, std::uint8_t slot) = 0;

  // The kind's file as the launch opened it (INVALID_HANDLE_VALUE when it did
  // not open), shared by every worker reading at its own offset, and its size.
  virtual platform::HANDLE BatchFile(int kind) const = 0;
  virtual std::uint32_t BatchFileSize(int kind) const = 0;
  // Whether the kind's file could be read to its size before any unit was
  // written; then what every unit must take, and the whole file's hex.
  virtual bool BatchDigested(int kind) const = 0;
  virtual const ContentDigest::Digest& BatchSentDigest(int kind) const = 0;
  virtual const ContentDigest::Hex& BatchFileDigest(int kind) const = 0;

  virtual bool StopRequested() const = 0;
  // Why a unit could not be taken.
  enum class Refusal { InUse, HeldByDriver, NoAccess, COUNT };
  // True for the first caller of a batch only, for each refusal: one message
  // box tells the operator of it, not one per unit.
  virtual bool FirstToTell(Refusal refusal) = 0;
  // The same for a unit record that could not be written in full.
  virtual bool FirstToTellRecordNotWritten() = 0;

  virtual UnitRecorder* Recorder() const = 0;
  virtual StatusPanel& Panel() = 0;
  virtual OperatorMessages& Messages() = 0;
  virtual platform::Clock& Clock() = 0;
  virtual CUsb& UnitAccess() = 0;

 protected:
  ~UnitBatch() = default;
};
