#pragma once
// What the station tells whoever keeps a record of each unit a batch serves:
// the batch once its checks have passed, each worker's start and end, and
// each file's end. Nothing is told per block. A keeper that cannot write
// refuses: the launch, or the one worker, then writes no unit. A write that
// fails once the unit is being served does not change what the unit got; the
// worker tells the operator instead.
#include "engine/UpdateKind.h"

#include <cstdint>
#include <string>

class UnitRecorder {
 public:
  // The batch as the launch took it: the model, and for each ticked kind
  // its path and its file's size at the press.
  struct Batch {
    std::string model;
    bool ticked[UPDATE_KIND_COUNT] = {};
    std::string paths[UPDATE_KIND_COUNT];
    std::uint32_t sizes[UPDATE_KIND_COUNT] = {};
  };

  // What one unit took of one file: only what it is known to have taken, so
  // a record never claims more.
  struct SentFile {
    std::uint32_t blocksTaken = 0;
    std::uint64_t bytesTaken = 0;
    // SHA-256 (lower-case hex) of the bytes the unit took, for a file it took
    // whole; "" otherwise.
    const char* sha256 = "";
    // SHA-256 of the whole file at the press; "" when it could not be read.
    const char* fileSha256 = "";
  };

  virtual ~UnitRecorder() = default;
  // On the launching thread, before any worker starts; the refusal's
  // message, or "" to go on. The files stay open until the batch ends.
  virtual std::string BatchStarting(const Batch& batch) = 0;
  // On the worker's thread before it touches its unit, with the unit's
  // serial number as the launch bound it ("" when it has none); false when
  // its record cannot be written, and the worker must then leave its unit alone.
  virtual bool UnitStarted(std::uint8_t slot, const char* devicePath, const char* serial) = 0;
  // The message a worker fails with when UnitStarted said false, and the one
  // the operator is told when FileEnded or UnitEnded said false.
  virtual const char* RefusalText() const = 0;
  // A file sent whole ("Complete") or given up (the row's failure text, or
  // "interrupted" when the workers were stopped), with what the unit took;
  // false when its entry could not be written.
  virtual bool FileEnded(std::uint8_t slot, UpdateKind kind, const SentFile& sent, const char* result) = 0;
  // The worker's end, with its result as for a file, and whether the unit
  // answered in reset mode; false when the record could not be finished.
  virtual bool UnitEnded(std::uint8_t slot, bool resetMode, const char* result) = 0;
};
