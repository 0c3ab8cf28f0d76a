#pragma once
// What a unit does with the bytes it takes from its OUT side, whatever
// carries them: it checks every packet against the 64-byte protocol, answers
// the handshake commands, records the raw stream and each file, and stops at
// its fault point (unplug or stall after a number of data blocks). The FIFO
// unit and the emulated USB unit both drive one of these.
#include "ReceivedFile.h"
#include "UnitObserver.h"
#include "UnitOptions.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace unitsim {

class UnitProtocol {
 public:
  static constexpr std::size_t PACKET_SIZE = 64;
  enum class Halt { NONE, UNPLUG, STALL };

  // `reply` carries one 64-byte reply to the station; it returns false when
  // the reply could not be queued. Called on the thread that calls Consume.
  UnitProtocol(std::string name, const UnitOptions& options, UnitObserver* observer,
               std::function<bool(const std::uint8_t*)> reply);

  // A reset-mode answer to a probe nobody waits for any more: what a unit
  // with UnitOptions::strayReply holds in its IN side when plugged.
  static void MakeStrayReply(std::uint8_t (&reply)[PACKET_SIZE]);

  const std::string& Name() const { return name_; }
  const UnitOptions& Options() const { return options_; }
  Halt HaltKind() const { return haltKind_; }
  // The fault point was reached: the unit takes nothing more.
  bool Halted() const { return halted_; }
  // True when the fault point lies at the very start.
  bool HaltsAtOnce() const { return haltKind_ != Halt::NONE && haltAt_ == 0; }
  // Bytes the unit may still take before its fault point (SIZE_MAX without one).
  std::size_t Room() const;

  // Processes bytes from the OUT side, up to the fault point; the rest is
  // not taken. One thread at a time.
  void Consume(const std::uint8_t* data, std::size_t size);

  std::vector<std::uint8_t> Stream() const;
  std::vector<ReceivedFile> Files() const;
  std::vector<std::string> Violations() const;
  std::uint64_t BlocksReceived() const { return blocksPublished_.load(); }
  std::uint64_t BytesReceived() const { return bytesPublished_.load(); }

 private:
  void HandleCommand(const std::uint8_t* packet);
  void HandleHandshake(const std::uint8_t* packet, std::uint64_t offset);
  void StartFile(std::uint8_t kind, std::uint32_t announcedSize, std::uint32_t blocks);
  void TakeBlocks(const std::uint8_t* data, std::uint64_t blocks);
  void FinishFile();
  void Reply(const std::uint8_t* command);
  void AddViolation(std::uint64_t offset, const char* format, ...) __attribute__((format(printf, 3, 4)));

  const std::string name_;
  const UnitOptions options_;
  UnitObserver* const observer_;
  const std::function<bool(const std::uint8_t*)> reply_;

  // Fault point: the total block count at which the unit unplugs or stalls.
  Halt haltKind_ = Halt::NONE;
  std::int64_t haltAt_ = -1;

  // Protocol state, touched only by the consuming thread.
  bool expectBlocks_ = false;
  std::uint64_t blocksLeft_ = 0;
  std::uint8_t trailer_[15] = {};
  ReceivedFile current_{};  // the file in progress when not recording
  std::uint8_t partial_[PACKET_SIZE] = {};
  std::size_t partialSize_ = 0;
  std::uint64_t packets_ = 0;
  std::uint64_t blocks_ = 0;
  std::uint64_t bytes_ = 0;
  bool halted_ = false;

  std::atomic<std::uint64_t> blocksPublished_{0};
  std::atomic<std::uint64_t> bytesPublished_{0};

  // What arrived, read by any thread.
  mutable std::mutex dataMutex_;
  std::vector<std::uint8_t> stream_;
  std::vector<ReceivedFile> files_;
  std::vector<std::string> violations_;
  bool violationsCapped_ = false;
};

}  // namespace unitsim
