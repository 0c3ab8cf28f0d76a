// The testbed's units as a station meets them through usbfs and uevents,
// without the station's own code: a device is whole when its one add uevent
// goes out, and a pulled unit whose port takes another still answers the
// descriptor a station holds on it, as the kernel keeps a device while it is
// open, and goes once the station lets go. Every case runs in its own process
// (CTest).
#include "engine/CommandPacket.h"
#include "tests/support/FdPath.h"
#include "tests/support/WaitUntil.h"
#include "tools/unitsim/UsbTestbed.h"

#include <libudev.h>
#include <linux/usbdevice_fs.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr int LISTEN_MS = 10000;

// The whole content of a file under the testbed's /sys or /dev; "" when it cannot be read.
std::string ReadAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The usbfs node of the device at a port, from its bus and device numbers as libusb finds them.
std::string NodeOf(const std::string& port) {
  const std::string device = "/sys/bus/usb/devices/" + port + "/";
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::stoi(ReadAll(device + "busnum")),
                std::stoi(ReadAll(device + "devnum")));
  return node;
}

// Descriptors of this process open on a device node of the testbed, the node gone or not.
int DescriptorsOn(const std::string& node) {
  const std::string path = std::string(std::getenv("UMOCKDEV_DIR")) + node;
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string target = testsupport::FdPath(std::stol(entry.path().filename().string()));
    n += target == path || target == path + " (deleted)" ? 1 : 0;
  }
  return n;
}

// What a listener made of one device's add uevents.
struct Heard {
  int adds = 0;
  bool descriptors = false;  // the device and configuration descriptors could be read
  bool answers = false;      // a unit: its node opened and its usbfs calls were answered
  std::string serial;
};

class UsbTestbedTest : public ::testing::Test {
 protected:
  UsbTestbedTest() {
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
    udev_monitor_enable_receiving(monitor_);
  }
  ~UsbTestbedTest() override {
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }

  // Every add uevent up to the remove of `last`, each device looked at as
  // its add arrives; `lookedAtLast` is kept once `last` has been looked at.
  std::map<std::string, Heard> ListenUntilRemoved(const std::string& last, std::promise<void>& lookedAtLast) {
    std::map<std::string, Heard> heard;
    pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
    while (::poll(&p, 1, LISTEN_MS) > 0) {
      udev_device* device = udev_monitor_receive_device(monitor_);
      if (device == nullptr) continue;
      const std::string action = udev_device_get_action(device);
      const std::string name = udev_device_get_sysname(device);
      if (action == "add") Look(device, heard[name]);
      udev_device_unref(device);
      if (action == "add" && name == last && heard[name].adds == 1) lookedAtLast.set_value();
      if (action == "remove" && name == last) break;
    }
    return heard;
  }

  unitsim::UsbTestbed bed;

 private:
  // The device as a station finds it the moment it is first announced.
  static void Look(udev_device* device, Heard& heard) {
    if (++heard.adds > 1) return;
    const std::string descriptors = ReadAll(std::string(udev_device_get_syspath(device)) + "/descriptors");
    heard.descriptors = descriptors.size() >= 18 && descriptors[0] == 18;
    if (const char* serial = udev_device_get_sysattr_value(device, "serial")) heard.serial = serial;
    if (udev_device_get_property_value(device, "ID_VENDOR_ID") == nullptr) return;  // a hub
    const int fd = ::open(udev_device_get_devnode(device), O_RDWR | O_CLOEXEC);
    std::uint32_t capabilities = 0;
    heard.answers = fd >= 0 && ::ioctl(fd, USBDEVFS_GET_CAPABILITIES, &capabilities) == 0 &&
                    (capabilities & USBDEVFS_CAP_REAP_AFTER_DISCONNECT) != 0;
    if (fd >= 0) ::close(fd);
  }

  udev* udev_ = udev_new();
  udev_monitor* monitor_ = nullptr;
};

TEST_F(UsbTestbedTest, EachDeviceIsAnnouncedOnceAndWholeWhenItsAddArrives) {
  std::map<std::string, Heard> heard;
  std::promise<void> lookedAtUnit;
  std::future<void> looked = lookedAtUnit.get_future();
  std::thread listener([&] { heard = ListenUntilRemoved("1-6.2", lookedAtUnit); });
  unitsim::UsbUnitOptions named;
  named.serial = "PLW-0107";
  bed.PlugHub("1-6");
  bed.Plug("1-6.2", named);
  // The remove that ends the listening, once the unit has been looked at.
  EXPECT_EQ(looked.wait_for(std::chrono::milliseconds(LISTEN_MS)), std::future_status::ready);
  bed.Unplug("1-6.2");
  listener.join();
  // The root hub comes with the first device on its bus.
  for (const char* name : {"usb1", "1-6", "1-6.2"}) {
    ASSERT_EQ(heard.count(name), 1u) << name << " was never announced";
    EXPECT_EQ(heard[name].adds, 1) << name << ": a real bus sends one add uevent per device";
    EXPECT_TRUE(heard[name].descriptors) << name << " was announced before its descriptors";
  }
  EXPECT_TRUE(heard["1-6.2"].answers) << "the unit was announced before it could be opened and asked";
  EXPECT_EQ(heard["1-6.2"].serial, "PLW-0107") << "the unit was announced before its serial number";
}

TEST_F(UsbTestbedTest, APulledUnitWhosePortTookAnotherStillAnswersTheDescriptorHeldOnIt) {
  bed.Plug("1-5");
  const std::string node = NodeOf("1-5");
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << node;
  unsigned int interface = 0;
  ASSERT_EQ(::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface), 0);
  // A probe and the read for its reply: the unit takes one and answers the
  // other at once, and both wait to be reaped.
  CommandPacket probe = MakeResetProbe();
  std::uint8_t reply[PACKET_SIZE] = {};
  usbdevfs_urb out{};
  out.type = USBDEVFS_URB_TYPE_BULK;
  out.endpoint = 0x01;
  out.buffer = probe.bytes;
  out.buffer_length = PACKET_SIZE;
  usbdevfs_urb in = out;
  in.endpoint = 0x81;
  in.buffer = reply;
  ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &out), 0);
  ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &in), 0);

  bed.Unplug("1-5");
  bed.Plug("1-5");
  ASSERT_NE(NodeOf("1-5"), node) << "the new unit has a new address";
  // What the pulled unit took and sent is still reaped, whole; then it is gone.
  for (const usbdevfs_urb* expected : {&out, &in}) {
    void* reaped = nullptr;
    ASSERT_EQ(::ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0) << std::strerror(errno);
    EXPECT_EQ(reaped, expected);
    EXPECT_EQ(expected->status, 0);
    EXPECT_EQ(expected->actual_length, static_cast<int>(PACKET_SIZE));
  }
  EXPECT_EQ(std::memcmp(reply, probe.bytes, 4), 0) << "the unit's reply echoes the probe";
  void* reaped = nullptr;
  EXPECT_EQ(::ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &out), -1);
  EXPECT_EQ(errno, ENODEV);
  // Kept while held: the testbed's own end of the node and the station's.
  EXPECT_EQ(DescriptorsOn(node), 2);
  ::close(fd);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return DescriptorsOn(node) == 0; }))
      << "the pulled unit stays after the station let go of it";
  EXPECT_TRUE(bed.Stream("1-5").empty()) << "the port's new unit took nothing";
}

}  // namespace
