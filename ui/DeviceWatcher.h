#pragma once
// Device-change notification. Folder source: any change in the device root
// or the units' class folder counts; folders that do not exist yet are
// watched for once they appear. USB source: adds and removes of devices with
// listed ids, from a libudev monitor.
#include "platform/UsbDeviceMonitor.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

class DeviceWatcher final : public QObject {
 public:
  static constexpr int RECHECK_INTERVAL_MS = 500;
  // libusb learns of a device change from the same uevents on a thread of its
  // own, so the window counts once more after this long.
  static constexpr int USB_SETTLE_MS = 250;

  // Watches the chosen unit source; the folders matter to the folder source only.
  DeviceWatcher(QString deviceRoot, QString classFolder, std::function<void()> changed, QObject* parent);

 private:
  void Watch();

  QString root_;
  QString classFolder_;
  std::function<void()> changed_;
  QFileSystemWatcher watcher_;
  QTimer recheck_;
  std::unique_ptr<platform::UsbDeviceMonitor> usbMonitor_;
  std::unique_ptr<QSocketNotifier> usbNotifier_;
  QTimer usbSettle_;
};
