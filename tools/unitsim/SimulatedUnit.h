#pragma once
// One simulated unit: its folder in the class folder, its two FIFOs, and the
// thread that reads the OUT pipe, speaks the 64-byte protocol and records
// what arrived.
#include "ReceivedFile.h"
#include "UnitObserver.h"
#include "UnitOptions.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace unitsim {

class SimulatedUnit {
 public:
  // Builds the unit under a dot name, renames it into place and starts its
  // thread. Throws std::system_error when the folder or a pipe cannot be made,
  // or a unit of that name is already present.
  SimulatedUnit(const std::string& classFolder, std::string name, const UnitOptions& options,
                UnitObserver* observer);
  ~SimulatedUnit();
  SimulatedUnit(const SimulatedUnit&) = delete;
  SimulatedUnit& operator=(const SimulatedUnit&) = delete;

  // The absolute path of the unit's folder.
  const std::string& DevicePath() const { return devicePath_; }

  // Returns once the folder is gone and the thread has closed the pipe ends.
  void Unplug();
  bool IsPlugged() const { return plugged_.load(); }

  std::vector<std::uint8_t> Stream() const;
  std::vector<ReceivedFile> Files() const;
  std::vector<std::string> Violations() const;
  std::uint64_t BlocksReceived() const { return blocksPublished_.load(); }
  std::uint64_t BytesReceived() const { return bytesPublished_.load(); }

  // Returns once every byte already in the OUT pipe has been read and
  // processed, or at once when the unit is unplugged or stalled.
  void WaitIdle() const;

 private:
  static constexpr std::size_t PACKET_SIZE = 64;

  enum class Halt { NONE, UNPLUG, STALL };

  void Run();
  void TearDown();
  // Processes `size` bytes read from the OUT pipe, up to a fault point when
  // one is reached within them.
  void Consume(const std::uint8_t* data, std::size_t size);
  void HandleCommand(const std::uint8_t* packet);
  void HandleHandshake(const std::uint8_t* packet, std::uint64_t offset);
  void StartFile(std::uint8_t kind, std::uint32_t announcedSize, std::uint32_t blocks);
  void TakeBlocks(const std::uint8_t* data, std::uint64_t blocks);
  void FinishFile();
  void Reply(const std::uint8_t* command);
  void AddViolation(std::uint64_t offset, const char* format, ...) __attribute__((format(printf, 3, 4)));

  const std::string name_;
  const std::string classFolder_;
  const std::string devicePath_;
  const UnitOptions options_;
  UnitObserver* const observer_;

  // Fault point: the total block count at which the unit unplugs or stalls.
  Halt haltKind_ = Halt::NONE;
  std::int64_t haltAt_ = -1;

  // Pipe ends, closed only by the unit's thread; fdMutex_ keeps WaitIdle from
  // asking about a descriptor while it is being closed.
  mutable std::mutex fdMutex_;
  int outFd_ = -1;
  int inFd_ = -1;
  int dirFd_ = -1;   // the folder, held locked while the unit is busy
  int wakeFd_ = -1;  // eventfd that wakes the thread for an unplug request

  std::atomic<bool> plugged_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> processing_{false};
  std::atomic<bool> unplugRequested_{false};
  std::atomic<std::uint64_t> blocksPublished_{0};
  std::atomic<std::uint64_t> bytesPublished_{0};

  // Protocol state, touched only by the unit's thread.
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

  // What arrived, read by any thread.
  mutable std::mutex dataMutex_;
  std::vector<std::uint8_t> stream_;
  std::vector<ReceivedFile> files_;
  std::vector<std::string> violations_;
  bool violationsCapped_ = false;

  std::mutex joinMutex_;
  std::thread thread_;
};

}  // namespace unitsim
