#pragma once
// One simulated unit as a folder: its folder in the class folder, its two
// FIFOs, and the thread that reads the OUT pipe into the unit's protocol core
// and writes its replies into the IN pipe.
#include "ReceivedFile.h"
#include "UnitObserver.h"
#include "UnitOptions.h"
#include "UnitProtocol.h"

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
  SimulatedUnit(const std::string& classFolder, std::string name, const UnitOptions& options, UnitObserver* observer);
  ~SimulatedUnit();
  SimulatedUnit(const SimulatedUnit&) = delete;
  SimulatedUnit& operator=(const SimulatedUnit&) = delete;

  // The absolute path of the unit's folder.
  const std::string& DevicePath() const { return devicePath_; }

  // Returns once the folder is gone and the thread has closed the pipe ends.
  void Unplug();
  bool IsPlugged() const { return plugged_.load(); }

  std::vector<std::uint8_t> Stream() const { return protocol_.Stream(); }
  std::vector<ReceivedFile> Files() const { return protocol_.Files(); }
  std::vector<std::string> Violations() const { return protocol_.Violations(); }
  std::uint64_t BlocksReceived() const { return protocol_.BlocksReceived(); }
  std::uint64_t BytesReceived() const { return protocol_.BytesReceived(); }

  // Returns once every byte already in the OUT pipe has been read and
  // processed, or at once when the unit is unplugged or stalled.
  void WaitIdle() const;

 private:
  static constexpr std::size_t PACKET_SIZE = UnitProtocol::PACKET_SIZE;

  void Run();
  void TearDown();
  bool WriteReply(const std::uint8_t* reply);

  const std::string name_;
  const std::string classFolder_;
  const std::string devicePath_;
  const UnitOptions options_;
  UnitObserver* const observer_;

  UnitProtocol protocol_;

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

  std::mutex joinMutex_;
  std::thread thread_;
};

}  // namespace unitsim
