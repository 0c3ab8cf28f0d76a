#pragma once
// A record keeper that keeps what the station tells it of each unit's files,
// so a test can hold every entry against what the unit itself took.
#include "engine/UnitRecorder.h"
#include "engine/UnitSlots.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class RecordingUnitRecorder final : public UnitRecorder {
 public:
  struct File {
    UpdateKind kind;
    std::uint32_t blocksTaken;
    std::uint64_t bytesTaken;
    std::string sha256;
    std::string fileSha256;
    std::string result;
  };

  // Forgets the batch before.
  std::string BatchStarting(const Batch& batch) override;
  bool UnitStarted(std::uint8_t, const char*, const char*) override { return true; }
  const char* RefusalText() const override { return ""; }
  bool FileEnded(std::uint8_t slot, UpdateKind kind, const SentFile& sent, const char* result) override;
  bool UnitEnded(std::uint8_t, bool, const char*) override { return true; }

  // The slot's file entries, in the order they ended.
  std::vector<File> FilesOf(std::uint8_t slot) const;

  // Every way the slot's entries claim more than its unit took, given the
  // files the unit received (anything with `bytes`: the blocks it took of
  // each file, in order); none when the entries are true.
  template <class Received>
  std::vector<std::string> Untruths(std::uint8_t slot, const std::vector<Received>& received) const {
    std::vector<std::vector<std::uint8_t>> took;
    for (const Received& file : received) took.push_back(file.bytes);
    return UntruthsAbout(slot, took);
  }

 private:
  std::vector<std::string> UntruthsAbout(std::uint8_t slot, const std::vector<std::vector<std::uint8_t>>& took) const;

  mutable std::mutex mutex_;
  std::vector<File> files_[UNIT_SLOTS];
};

}  // namespace testsupport
