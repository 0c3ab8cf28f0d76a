/*
 * Listens to udev for USB devices being plugged in or out and reports whether any concerned a unit
 * that the given source lists. The constructor sets up the netlink monitor; a caller waits on
 * Descriptor and then calls TakeEvents, which drains the queue and folds it into one answer. If
 * set-up fails, monitor_ stays null, Descriptor gives -1 and TakeEvents gives false.
 */
#include "platform/UsbDeviceMonitor.h"

#include <libudev.h>

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// PRODUCT is "vendor/product/release" in hexadecimal without leading zeros,
// and is set by the kernel on remove events too, when the device's
// attributes can no longer be read.
bool IdsOf(udev_device* device, unsigned& vendor, unsigned& product) {
  if (const char* p = udev_device_get_property_value(device, "PRODUCT"))
    if (std::sscanf(p, "%x/%x/", &vendor, &product) == 2) return true;
  const char* v = udev_device_get_property_value(device, "ID_VENDOR_ID");
  const char* m = udev_device_get_property_value(device, "ID_MODEL_ID");
  return v != nullptr && m != nullptr && std::sscanf(v, "%x", &vendor) == 1 && std::sscanf(m, "%x", &product) == 1;
}

}  // namespace

UsbDeviceMonitor::UsbDeviceMonitor(const UnitSource& source) : source_(source) {
  udev_ = udev_new();
  if (udev_ == nullptr) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  // The usb_device type leaves out the events of a device's interfaces, which udev reports
  // separately.
  if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
}

UsbDeviceMonitor::~UsbDeviceMonitor() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

int UsbDeviceMonitor::Descriptor() const { return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1; }

bool UsbDeviceMonitor::TakeEvents() {
  if (monitor_ == nullptr) return false;
  bool counts = false;
  // Reads on after a match: events left queued would keep the descriptor readable.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(device);
    unsigned vendor = 0;
    unsigned product = 0;
    const bool addOrRemove =
        action != nullptr && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0);
    // The range check comes before the casts, which would otherwise cut 0x10483 down to 0x0483 and
    // match a different vendor.
    if (addOrRemove && IdsOf(device, vendor, product) && vendor <= 0xFFFF && product <= 0xFFFF &&
        source_.Lists(static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)))
      counts = true;
    udev_device_unref(device);
  }
  return counts;
}

}  // namespace platform
