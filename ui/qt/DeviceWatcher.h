#pragma once
// Device-change notification on the window's thread, from the chosen unit
// source: for folders, the platform's watcher of the device root and the
// units' class folder; for USB, a libudev monitor that reports adds and
// removes of devices with listed ids. Either is read when its descriptor
// becomes readable.
#include "platform/UnitChangeWatcher.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

class DeviceWatcher final : public QObject {
 public:
  DeviceWatcher(const platform::Guid& classGuid, std::function<void()> changed, QObject* parent);

 private:
  // Tells the window when the units may have changed, and counts again while the watcher asks to.
  void Take();

  std::function<void()> changed_;
  platform::UnitChangeWatcher watcher_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer settle_;
};
