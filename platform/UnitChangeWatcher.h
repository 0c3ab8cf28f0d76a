#pragma once
// Device-change notification from the chosen unit source: the folder watch
// for unit folders, the libudev monitor for USB units. One descriptor that a
// front end waits on with whatever else it waits for.
#include "platform/DeviceChangeWatcher.h"
#include "platform/Guid.h"
#include "platform/UnitSource.h"
#include "platform/UsbDeviceMonitor.h"

#include <memory>

namespace platform {

class UnitChangeWatcher {
 public:
  // libusb learns of a USB change from the same uevents on a thread of its
  // own, so a count made right after one may not show it yet: a front end
  // counts once more this long after a change.
  static constexpr int USB_SETTLE_MS = 250;

  // For folders, the device root and the class folder of `classGuid` are watched.
  UnitChangeWatcher(const UnitSource& source, const Guid& classGuid);

  // Readable when a change waits; -1 when no notification could be set up.
  int Fd() const;
  // Takes what waits; true when any of it was a change of the units.
  bool TakeChanges();
  // How long after a change the second count is due; 0 when one count is enough.
  int SettleMs() const { return usb_ ? USB_SETTLE_MS : 0; }

 private:
  std::unique_ptr<DeviceChangeWatcher> folders_;
  std::unique_ptr<UsbDeviceMonitor> usb_;
};

}  // namespace platform
