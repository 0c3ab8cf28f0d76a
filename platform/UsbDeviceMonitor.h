#pragma once
// Device changes of the USB source: a libudev monitor on the usb subsystem
// whose descriptor the window watches. Only adds and removes of devices with
// listed ids count; hubs, other devices and other actions do not.
#include "platform/UnitSource.h"

struct udev;
struct udev_monitor;

namespace platform {

class UsbDeviceMonitor {
 public:
  explicit UsbDeviceMonitor(const UnitSource& source);
  ~UsbDeviceMonitor();
  UsbDeviceMonitor(const UsbDeviceMonitor&) = delete;
  UsbDeviceMonitor& operator=(const UsbDeviceMonitor&) = delete;

  // Readable when events wait; -1 when the monitor could not start.
  int Descriptor() const;
  // Takes every waiting event; true when any was an add or remove of a listed device.
  bool TakeEvents();

 private:
  const UnitSource source_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

}  // namespace platform
