#pragma once
// Device-change notification on the window's thread, from the chosen unit
// source: for folders, the platform's watcher of the device root and the
// units' class folder; for USB, a libudev monitor that reports adds and
// removes of devices with listed ids. Either is read when its descriptor
// becomes readable.
#include "platform/DeviceChangeWatcher.h"
#include "platform/UsbDeviceMonitor.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

class DeviceWatcher final : public QObject {
 public:
  // libusb learns of a device change from the same uevents on a thread of its
  // own, so the window counts once more after this long.
  static constexpr int USB_SETTLE_MS = 250;

  // The folders matter to the folder source only.
  DeviceWatcher(QString deviceRoot, QString classFolder, std::function<void()> changed, QObject* parent);

 private:
  std::function<void()> changed_;
  std::unique_ptr<platform::DeviceChangeWatcher> folderWatcher_;
  std::unique_ptr<platform::UsbDeviceMonitor> usbMonitor_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer usbSettle_;
};
