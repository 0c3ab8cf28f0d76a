#pragma once
// Emulated USB units in a umockdev testbed, for tests and benchmarks of the
// station's USB source: plugs and unplugs units at port paths (hubs on the
// way are made as needed) with the add and remove uevents a real bus sends,
// and keeps what each unit received. The process must run under umockdev's
// preload library (with the descriptor lock library before it); the testbed
// is the process's /sys and /dev until it is destroyed.
#include "EmulatedUsbUnit.h"
#include "UnitObserver.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace unitsim {

class UsbTestbed {
 public:
  // Throws std::runtime_error when the process does not run under the preload.
  explicit UsbTestbed(UnitObserver* observer = nullptr);
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Plugs a unit at `portPath` ("1-2", "2-3.1") and returns its device path
  // ("usb:1-2"); its one add uevent goes out once the unit can be served.
  // Throws std::invalid_argument for a malformed or taken port.
  std::string Plug(const std::string& portPath, const UsbUnitOptions& options = {});
  // A hub at `portPath`, so units can be plugged behind it.
  void PlugHub(const std::string& portPath);
  // Sends the remove uevent, then fails the unit's transfers; nothing for a
  // port without a plugged unit.
  void Unplug(const std::string& portPath);
  bool IsPlugged(const std::string& portPath) const;

  // What the unit last plugged at the port received.
  std::vector<std::uint8_t> Stream(const std::string& portPath) const;
  std::vector<ReceivedFile> Files(const std::string& portPath) const;
  std::vector<std::string> Violations(const std::string& portPath) const;
  std::uint64_t BlocksReceived(const std::string& portPath) const;
  // Whether a station still claims the unit, has its node open, or has transfers on it.
  bool Claimed(const std::string& portPath) const;
  int OpenClients(const std::string& portPath) const;
  int TransfersInFlight(const std::string& portPath) const;
  int DetachRequests(const std::string& portPath) const;

 private:
  std::shared_ptr<EmulatedUsbUnit> Find(const std::string& portPath) const;
  std::string ParentOf(const std::string& portPath);
  std::string AddHub(const std::string& name, int bus, const std::string& parent);
  void UnplugLocked(const std::shared_ptr<EmulatedUsbUnit>& unit);
  void Service();

  UMockdevTestbed* testbed_ = nullptr;
  UnitObserver* const observer_;

  mutable std::mutex mutex_;  // units, hubs and device numbers
  std::map<std::string, std::shared_ptr<EmulatedUsbUnit>> units_;
  // Pulled units whose port took another, kept while a station holds one.
  std::vector<std::shared_ptr<EmulatedUsbUnit>> retired_;
  std::map<std::string, std::string> hubs_;  // name to sysfs path
  int nextDevnum_[128] = {};

  std::mutex serviceMutex_;
  std::condition_variable serviceWake_;
  bool stopping_ = false;
  std::thread service_;
};

}  // namespace unitsim
