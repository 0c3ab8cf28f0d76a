/*
 * Builds a tree of emulated USB hubs and units in a umockdev testbed and runs one service thread
 * for them. Plug checks the port path, has ParentOf make the hubs missing on the way, and
 * registers the unit; Service then ticks its frames and pulls it when its own unplug is due,
 * through the same UnplugLocked that Unplug uses. mutex_ guards units, hubs and device numbers,
 * serviceMutex_ only the stop flag, and no thread holds both. A pulled unit stays in units_, its
 * results readable, until the port is reused.
 */
#include "UsbTestbed.h"

#include <umockdev.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace unitsim {
namespace {

// The service thread looks for units due to unplug at least this often.
constexpr int SERVICE_INTERVAL_MS = 2;
// Also keeps a bus number inside nextDevnum_, which has 128 entries.
constexpr int MAX_BUS = 127;

// "1-2.3" is bus 1, ports 2 then 3.
bool ParsePortPath(const std::string& path, int& bus, std::vector<int>& ports) {
  int n = 0;
  int value = -1;
  ports.clear();
  bus = -1;
  // Runs one step past the end, where '\0' acts as the last separator, so the final number is
  // stored too. In "1-2.3" the '-' stores bus 1, the '.' port 2 and the end port 3; "1" alone
  // fails because its number is not followed by '-'.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    const char c = i < path.size() ? path[i] : '\0';
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      // Tested at each digit, so a long run of digits cannot overflow value.
      if (value > 255) return false;
      continue;
    }
    // Still -1 when no digit came, as in "1-" or "1-2..3"; 0 is refused as well.
    if (value <= 0) return false;
    if (n == 0) {
      if (c != '-') return false;
      bus = value;
    } else {
      if (c != '.' && c != '\0') return false;
      ports.push_back(value);
    }
    ++n;
    value = -1;
  }
  return bus >= 1 && bus <= MAX_BUS && !ports.empty() && ports.size() <= 7;
}

std::vector<std::uint8_t> HubDescriptors() {
  return {18, 1, 0x00, 0x02, 9, 0, 0, 64, 0x6b, 0x1d, 0x02, 0x00, 0x00, 0x01, 0, 0, 0,    1, 9, 2, 25, 0,
          1,  1, 0,    0xE0, 0, 9, 4, 0,  0,    1,    9,    0,    0,    0,    7, 5, 0x81, 3, 4, 0, 12};
}

}  // namespace

UsbTestbed::UsbTestbed(UnitObserver* observer) : observer_(observer) {
  // The preload library exports its ioctl lock; without the library nothing
  // would reach the testbed.
  if (::dlsym(RTLD_DEFAULT, "ioctl_lock") == nullptr)
    throw std::runtime_error("emulated USB units need the process to run under umockdev's preload library");
  testbed_ = umockdev_testbed_new();
  // Started last, so a throw above leaves no running thread behind.
  service_ = std::thread(&UsbTestbed::Service, this);
}

UsbTestbed::~UsbTestbed() {
  {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    stopping_ = true;
  }
  serviceWake_.notify_all();
  // Joined before the units go, because Service walks units_ and retired_; the testbed they were
  // built on is released last.
  service_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    units_.clear();
    retired_.clear();
  }
  g_object_unref(testbed_);
}

std::string UsbTestbed::AddHub(const std::string& name, int bus, const std::string& parent) {
  // Counts up from 0, so the root hub, made before anything else on its bus, is device 1. Numbers
  // are not reused: a replugged port gets a new one.
  const int devnum = ++nextDevnum_[bus];
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, devnum);
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  const std::string rootDir = root;
  g_free(root);
  // Whole before umockdev_testbed_add_device sends the add uevent: every
  // device, hubs included, has a node (libusb expects one), and the
  // descriptors go into the hub's sysfs folder before umockdev fills it in.
  const std::string nodePath = rootDir + node;
  const std::string nodeFolder = nodePath.substr(0, nodePath.rfind('/'));
  // Root hub "usb1" lands in /sys/devices/usb1, and a hub "1-2" on it in /sys/devices/usb1/1-2.
  const std::string sysPath = (parent.empty() ? std::string("/sys/devices") : parent) + "/" + name;
  const std::string sysFolder = rootDir + sysPath;
  if (g_mkdir_with_parents(nodeFolder.c_str(), 0755) != 0 || g_mkdir_with_parents(sysFolder.c_str(), 0755) != 0)
    throw std::runtime_error("cannot make the folders of hub " + name);
  const int fd = ::open(nodePath.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  std::vector<std::uint8_t> descriptors = HubDescriptors();
  umockdev_testbed_set_attribute_binary(testbed_, sysPath.c_str(), "descriptors", descriptors.data(),
                                        static_cast<gint>(descriptors.size()));
  const std::string busText = std::to_string(bus);
  const std::string devText = std::to_string(devnum);
  // Linux gives USB device nodes major 189 and 128 minors per bus: bus 1 device 1 is 189:0, bus 2
  // device 3 is 189:130.
  const std::string dev = "189:" + std::to_string((bus - 1) * 128 + devnum - 1);
  gchar* path = umockdev_testbed_add_device(testbed_, "usb", name.c_str(), parent.empty() ? nullptr : parent.c_str(),
                                            "busnum", busText.c_str(), "devnum", devText.c_str(), "bConfigurationValue",
                                            "1", "speed", "480", "dev", dev.c_str(), nullptr, "DEVTYPE", "usb_device",
                                            "DEVNAME", node, nullptr);
  // The descriptors already lie under sysPath, so a device that umockdev placed elsewhere would
  // lack them and counts as failed.
  const bool added = path != nullptr && sysPath == path;
  g_free(path);
  if (!added) throw std::runtime_error("cannot add hub " + name);
  hubs_[name] = sysPath;
  return sysPath;
}

// The sysfs path of the port's parent, made (root hub, hubs) when missing.
std::string UsbTestbed::ParentOf(const std::string& portPath) {
  // The caller holds mutex_ and has already checked the path, so the parse result is not tested.
  int bus = 0;
  std::vector<int> ports;
  ParsePortPath(portPath, bus, ports);
  const std::string rootName = "usb" + std::to_string(bus);
  if (hubs_.count(rootName) == 0) AddHub(rootName, bus, "");
  if (ports.size() == 1) return hubs_[rootName];
  const std::string parent = portPath.substr(0, portPath.rfind('.'));
  // A plugged unit at that path is itself the parent, so no hub is made under a name in use.
  if (const auto unit = units_.find(parent); unit != units_.end() && unit->second->IsPlugged())
    return unit->second->SysPath();
  // The inner call goes towards the root first: for "1-2.3.4" on an empty bus the hubs appear as
  // usb1, 1-2, 1-2.3.
  if (hubs_.count(parent) == 0) AddHub(parent, bus, ParentOf(parent));
  return hubs_[parent];
}

std::string UsbTestbed::Plug(const std::string& portPath, const UsbUnitOptions& options) {
  int bus = 0;
  std::vector<int> ports;
  if (!ParsePortPath(portPath, bus, ports)) throw std::invalid_argument("not a port path: \"" + portPath + "\"");
  std::shared_ptr<EmulatedUsbUnit> unit;
  {
    // Held until the unit is in units_, so no second call can take the port meanwhile. The
    // iterator old survives ParentOf, which adds to hubs_ but not to units_.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto old = units_.find(portPath);
    if ((old != units_.end() && old->second->IsPlugged()) || hubs_.count(portPath) != 0)
      throw std::invalid_argument("port " + portPath + " is taken");
    const std::string parent = ParentOf(portPath);
    const int devnum = ++nextDevnum_[bus];
    if (old != units_.end()) {
      // The pulled unit is gone from sysfs already, but a station may still
      // hold its node: its calls keep failing with ENODEV and the transfers
      // it took are reaped, as the kernel keeps a device while it is open.
      retired_.push_back(old->second);
      units_.erase(old);
    }
    // Announced by its own add uevent, once it can be served.
    unit = std::make_shared<EmulatedUsbUnit>(testbed_, portPath, bus, devnum, parent, options, observer_);
    units_[portPath] = unit;
  }
  serviceWake_.notify_all();
  return unit->DevicePath();
}

void UsbTestbed::PlugHub(const std::string& portPath) {
  int bus = 0;
  std::vector<int> ports;
  if (!ParsePortPath(portPath, bus, ports)) throw std::invalid_argument("not a port path: \"" + portPath + "\"");
  std::lock_guard<std::mutex> lock(mutex_);
  // Stricter than Plug: a port that has had a unit is refused even after that unit was pulled.
  if (hubs_.count(portPath) != 0 || units_.count(portPath) != 0)
    throw std::invalid_argument("port " + portPath + " is taken");
  AddHub(portPath, bus, ParentOf(portPath));
}

// The caller holds mutex_. Unplug and Service may both come for one unit; the first check turns
// the second call into nothing, so Unplugged is reported once.
void UsbTestbed::UnplugLocked(const std::shared_ptr<EmulatedUsbUnit>& unit) {
  if (!unit->IsPlugged()) return;
  // The uevent goes out before any call fails: a station that sees a failed
  // transfer and recounts must find the unit gone.
  umockdev_testbed_uevent(testbed_, unit->SysPath().c_str(), "remove");
  unit->MarkGone();
  umockdev_testbed_remove_device(testbed_, unit->SysPath().c_str());
  // Runs with mutex_ held, so the observer must not call the testbed's lookups, which lock it
  // again. Dropping four characters turns "usb:1-2" into "1-2".
  if (observer_ != nullptr) observer_->Unplugged(unit->DevicePath().substr(4));
}

void UsbTestbed::Unplug(const std::string& portPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto unit = units_.find(portPath);
  if (unit != units_.end()) UnplugLocked(unit->second);
}

bool UsbTestbed::IsPlugged(const std::string& portPath) const {
  const auto unit = Find(portPath);
  return unit && unit->IsPlugged();
}

std::vector<std::uint8_t> UsbTestbed::Stream(const std::string& portPath) const {
  const auto unit = Find(portPath);
  return unit ? unit->Protocol().Stream() : std::vector<std::uint8_t>{};
}

std::vector<ReceivedFile> UsbTestbed::Files(const std::string& portPath) const {
  const auto unit = Find(portPath);
  return unit ? unit->Protocol().Files() : std::vector<ReceivedFile>{};
}

std::vector<std::string> UsbTestbed::Violations(const std::string& portPath) const {
  const auto unit = Find(portPath);
  return unit ? unit->Protocol().Violations() : std::vector<std::string>{};
}

std::uint64_t UsbTestbed::BlocksReceived(const std::string& portPath) const {
  const auto unit = Find(portPath);
  return unit ? unit->Protocol().BlocksReceived() : 0;
}

bool UsbTestbed::Claimed(const std::string& portPath) const {
  const auto unit = Find(portPath);
  return unit && unit->Claimed();
}

int UsbTestbed::OpenClients(const std::string& portPath) const {
  const auto unit = Find(portPath);
  return unit ? unit->OpenClients() : 0;
}

int UsbTestbed::TransfersInFlight(const std::string& portPath) const {
  const auto unit = Find(portPath);
  return unit ? unit->TransfersInFlight() : 0;
}

int UsbTestbed::DetachRequests(const std::string& portPath) const {
  const auto unit = Find(portPath);
  return unit ? unit->DetachRequests() : 0;
}

// The shared pointer keeps the unit alive for a caller that reads it without mutex_ while the port
// takes another.
std::shared_ptr<EmulatedUsbUnit> UsbTestbed::Find(const std::string& portPath) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto unit = units_.find(portPath);
  return unit == units_.end() ? nullptr : unit->second;
}

void UsbTestbed::Service() {
  using Clock = std::chrono::steady_clock;
  std::map<std::string, Clock::time_point> nextFrame;
  std::unique_lock<std::mutex> wake(serviceMutex_);
  while (!stopping_) {
    serviceWake_.wait_for(wake, std::chrono::milliseconds(SERVICE_INTERVAL_MS));
    if (stopping_) break;
    wake.unlock();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto now = Clock::now();
      for (auto& [port, unit] : units_) {
        if (!unit->IsPlugged()) continue;
        const int frameMs = unit->Options().frameMs;
        if (frameMs > 0) {
          auto& next = nextFrame[port];
          // A port seen for the first time holds the clock's zero point; its first frame is due at
          // once.
          if (next == Clock::time_point{}) next = now;
          // Frames do not pile up behind a late wake-up: a late frame is one frame.
          if (now >= next) {
            unit->Tick();
            // With 5 ms frames and next at 100, a wake-up at 101 sets next to 105 and keeps the
            // pace; one at 112 sets it to 112, dropping the frames missed in between.
            next = std::max(next + std::chrono::milliseconds(frameMs), now);
          }
        }
        // UnplugLocked leaves the entry in units_, so the loop over the map stays valid.
        if (unit->UnplugDue()) UnplugLocked(unit);
      }
      std::erase_if(retired_, [](const std::shared_ptr<EmulatedUsbUnit>& unit) { return !unit->Held(); });
    }
    wake.lock();
  }
}

}  // namespace unitsim
